// Layout tables of the credentials, the secure session, the dates, the small store and
// object policies and the throttle and blackout policies, with their codecs.
#include "layout_fields.hpp"

namespace osclt_layouts {
namespace {

using namespace osclt_codec;
using namespace osclt_codec::rows;

// ---- Credentials and secure session ----------------------------------------------

using Cred = OSCMN_sCredentialsType;
// Rows stand in wire order and the version decides the shape: up to version 4 the vendor and
// identifier travel, from 5 the password follows them, and from 11 the product version goes in
// between vendor and identifier and moves what comes after it. Each string row is given the offset
// of the string's size member, not of its characters. A changed gate here must be matched in the
// sizes of kClientCredentials and of kClientCredentialsSecureMode, which embeds that layout.
constinit const Field kClientCredentialsFields[] = {
    string_row("VendorString", offsetof(Cred, VendorStringSize), OSCMN_MAX_STRING_SIZE),
    versions(string_row("ProductVersionString", offsetof(Cred, ProductVersionStringSize), OSCMN_MAX_STRING_SIZE), 11),
    string_row("IdentifierString", offsetof(Cred, IdentifierStringSize), OSCMN_MAX_STRING_SIZE),
    // The password hash the session layers prepared; never shown in a line.
    versions(secret(string_row("PasswordString", offsetof(Cred, PasswordStringSize), OSCMN_MAX_STRING_SIZE)), 5),
};

using SecureCred = OSCMNI_sCredentialsSecureModeType;
// ClientCredentials is listed twice with version ranges that do not overlap: up to 10 it goes
// without a size prefix, from 11 with one. Version 10 uses the second row only, version 11 the
// first row and then the hashed password. If the ranges met, the credentials would travel twice;
// with a gap between them, not at all. The rows take the address of kClientCredentials, which is
// defined further down; that is still a constant expression, as constinit demands, because the
// layout's contents are not read here.
constinit const Field kClientCredentialsSecureModeFields[] = {
    versions(OSCLT_SIZED(SecureCred, ClientCredentials, kClientCredentials,
                         OSCLT_SIZE_CHECK(CLIENT_CREDENTIALS_RECORD, EOSCLT_MOD_TRANSPORT_OS_CLIENT_CREDENTIALS_RECORD_SIZE_FAILURE)),
             11),
    versions(OSCLT_NESTED(SecureCred, ClientCredentials, kClientCredentials), 0, 10),
    versions(secret(OSCLT_STR(SecureCred, PasswordSecureModeHashed)), 11),
};

using Session = OSCMNI_sSecureSessionAncilliariesType;
// Key is a fixed-width row: the whole array travels whatever KeyLength holds. The wire size
// therefore does not vary with the key, and kSecureSession can use same_size.
constinit const Field kSecureSessionFields[] = {
    OSCLT_U(Session, KeyLength, 4, Check::SecureSessionKeyLength),
    bytes_row("Key", offsetof(Session, Key), sizeof(Session::Key)),
    OSCLT_U(Session, HashingIterations, 4, Check::SecureSessionHashingIterations),
};

// ---- Dates and small policies ----------------------------------------------------

using Date = OSCMN_sDateType;
// Five one-byte fields and a two-byte year make 7 bytes. Each check belongs to a single field, so
// no row relates the day to the month.
constinit const Field kDateFields[] = {
    OSCLT_U(Date, Second, 1, Check::Seconds),  OSCLT_U(Date, Minute, 1, Check::Minutes),
    OSCLT_U(Date, Hour, 1, Check::Hours),      OSCLT_U(Date, DayOfMonth, 1, Check::Date),
    OSCLT_U(Date, Month, 1, Check::Month),     OSCLT_U(Date, Year, 2),
};

// Expands to the texts CHECK_OS_DATE_RECORD_SIZE and OSCLTTRN_DATE_RECORD_SIZE. The second names
// the constant kDate is given below, but only as text, so the compiler does not notice if the two
// part ways.
constexpr SizeCheck kDateSize = OSCLT_SIZE_CHECK(DATE_RECORD, EOSCLT_MOD_TRANSPORT_OS_DATE_RECORD_SIZE_FAILURE);

using Period = OSCMN_sDatePeriodFilterType;
// Both dates share one layout and one size check, so a wrong prefix on either carries the same
// code. The rows do not compare start with end.
constinit const Field kDatePeriodFields[] = {
    OSCLT_SIZED(Period, StartDate, kDate, kDateSize),
    OSCLT_SIZED(Period, EndDate, kDate, kDateSize),
};

using StorageMode = OSCMN_sObjectStorageModeType;
// 5 bytes on the wire: a one-byte mode, which is checked, and a four-byte block size, which is
// not.
constinit const Field kObjectStorageModeFields[] = {
    OSCLT_U(StorageMode, DedupeMode, 1, Check::DedupeMode),
    OSCLT_U(StorageMode, FixedBlockSizeUsed, 4),
};

// A one-byte record. same_size suits it as long as no row has a version gate; a gated row would
// also need a list of sizes per version, like that of kClientCredentials.
constinit const Field kStorageEncryptionPolicyFields[] = {
    OSCLT_BOOL(OSCMN_sStorageEncryptionPolicyType, IsStoreEncrypted),
};

constinit const Field kWritePolicyFields[] = {
    OSCLT_U(OSCMN_sWritePolicyType, WriteBandwidthMode, 1, Check::WriteBandwidthMode),
};

using Retention = OSCMN_sJobRetentionPolicyType;
// Three eight-byte day counts, 24 bytes, without a range check.
constinit const Field kJobRetentionPolicyFields[] = {
    OSCLT_U(Retention, DataJobRetentionDays, 8),
    OSCLT_U(Retention, OriginCopyJobRetentionDays, 8),
    OSCLT_U(Retention, DestinationCopyJobRetentionDays, 8),
};

constinit const Field kQuotaPolicyFields[] = {
    OSCLT_U(OSCMN_sQuotaPolicyType, UserDataSizeLimit, 8),
    OSCLT_U(OSCMN_sQuotaPolicyType, DedupedDataSizeOnDiskLimit, 8),
};

constinit const Field kObjectExtentFields[] = {
    OSCLT_U(OSCMN_sExtentType, Offset, 8),
    OSCLT_U(OSCMN_sExtentType, Size, 8),
};

// ---- Throttle and blackout policies ----------------------------------------------

using ThrottleWindow = OSCMN_sThrottleWindowType;
// 1 + 8 + 4 = 13 bytes. Hours and minutes are checked one by one and the start is not compared
// with the finish, so a window over midnight, such as 22:00 to 06:00, passes these rows.
constinit const Field kThrottleWindowFields[] = {
    OSCLT_BOOL(ThrottleWindow, IsThrottleWindowEnabled),
    OSCLT_U(ThrottleWindow, BandwidthThrottleBytesPerSecond, 8),
    OSCLT_U(ThrottleWindow, ThrottleWindowStartTimeHoursLocal, 1, Check::Hours),
    OSCLT_U(ThrottleWindow, ThrottleWindowStartTimeMinutesLocal, 1, Check::Minutes),
    OSCLT_U(ThrottleWindow, ThrottleWindowFinishTimeHoursLocal, 1, Check::Hours),
    OSCLT_U(ThrottleWindow, ThrottleWindowFinishTimeMinutesLocal, 1, Check::Minutes),
};

using ThrottlePolicy = OSCMN_sThrottlePolicyType;
// 8 bytes for the general limit, then 7 primary and 7 secondary windows of 13 bytes each: 8 + 91 +
// 91 = 190. The stride is the step in memory from one window to the next, so it is
// sizeof(ThrottleWindow), padding included, and not the 13 wire bytes.
constinit const Field kThrottlePolicyFields[] = {
    OSCLT_U(ThrottlePolicy, GeneralBandwidthThrottleBytesPerSecond, 8),
    repeated(OSCLT_NESTED(ThrottlePolicy, PrimaryWeekdayThrottleWindowArray, kThrottleWindow), 7,
             sizeof(ThrottleWindow)),
    repeated(OSCLT_NESTED(ThrottlePolicy, SecondaryWeekdayThrottleWindowArray, kThrottleWindow), 7,
             sizeof(ThrottleWindow)),
};

using BlackoutWindow = OSCMN_sBlackoutWindowType;
// The shape of the throttle window without its bandwidth: 1 + 4 = 5 bytes.
constinit const Field kBlackoutWindowFields[] = {
    OSCLT_BOOL(BlackoutWindow, IsBlackoutWindowEnabled),
    OSCLT_U(BlackoutWindow, BlackoutWindowStartTimeHoursLocal, 1, Check::Hours),
    OSCLT_U(BlackoutWindow, BlackoutWindowStartTimeMinutesLocal, 1, Check::Minutes),
    OSCLT_U(BlackoutWindow, BlackoutWindowFinishTimeHoursLocal, 1, Check::Hours),
    OSCLT_U(BlackoutWindow, BlackoutWindowFinishTimeMinutesLocal, 1, Check::Minutes),
};

using BlackoutPolicy = OSCMN_sBlackoutPolicyType;
// One flag and two arrays of 7 windows at 5 bytes make 1 + 35 + 35 = 71 bytes from version 5. Up
// to version 4 the last row adds 14 * 5 = 70, so the older record is the longer one, 141 bytes.
// That row has offset 0 and stride 0 because no member stands behind it; sizeof(BlackoutWindow)
// tells how much scratch one window needs. Without the row, a version 4 record would come out 70
// bytes short.
constinit const Field kBlackoutPolicyFields[] = {
    OSCLT_BOOL(BlackoutPolicy, IsBlackoutNowOverrideInPlace),
    repeated(OSCLT_NESTED(BlackoutPolicy, PrimaryWeekdayBlackoutWindowArray, kBlackoutWindow), 7,
             sizeof(BlackoutWindow)),
    repeated(OSCLT_NESTED(BlackoutPolicy, SecondaryWeekdayBlackoutWindowArray, kBlackoutWindow), 7,
             sizeof(BlackoutWindow)),
    // Version 4's two further window arrays: zeros out, checked and dropped in.
    versions(repeated(discarded(nested_row("further windows", 0, kBlackoutWindow), sizeof(BlackoutWindow)), 14, 0), 0,
             4),
};

}  // namespace

// The eight sizes are for versions before 5 and then for 5, 6, 7, 8, 9, 10 and 11, so version 8 is
// at index 4 and has the V5 size. The steps at 5 and 11 match the gates of the password and the
// product version in the field table. Rows and sizes are kept in step by hand.
constinit const Layout kClientCredentials{
    "osCltTrnPrv_FrameOSClientCredentialsRecord", "osCltTrnPrv_UnframeOSClientCredentialsRecord",
    kClientCredentialsFields,
    {{OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE, OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V5,
      OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V5, OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V5,
      OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V5, OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V5,
      OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V5, OSCLTTRN_CLIENT_CREDENTIALS_RECORD_SIZE_V11}}};
// The step at 5 has no gate in this record's own rows: it comes from the password inside the
// embedded credentials. At 11 three things are added together: the embedded product version, the
// size prefix and the hashed password.
constinit const Layout kClientCredentialsSecureMode{
    "osCltTrnPrv_FrameOSClientCredentialsSecureModeRecord", "osCltTrnPrv_UnframeOSClientCredentialsSecureModeRecord",
    kClientCredentialsSecureModeFields,
    {{OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE, OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V5,
      OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V5, OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V5,
      OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V5, OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V5,
      OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V5, OSCLTTRN_CLIENT_CREDENTIALS_SECURE_MODE_RECORD_SIZE_V11}}};
// One size for all versions fits because no row of this record is gated.
constinit const Layout kSecureSession{"osCltTrnPrv_FrameOSSecureSessionRecord",
                                      "osCltTrnPrv_UnframeOSSecureSessionRecord", kSecureSessionFields,
                                      same_size(OSCLTTRN_SECURE_SESSION_RECORD_SIZE)};

// constinit makes the layout ready before any dynamic initialisation runs, whatever order the
// translation units start in, so tables elsewhere can point to it.
constinit const Layout kDate{"osCltTrnPrv_FrameOSDateRecord", "osCltTrnPrv_UnframeOSDateRecord", kDateFields,
                             same_size(OSCLTTRN_DATE_RECORD_SIZE)};
// The list filters embed this layout too, each time behind a size prefix, so a change of its size
// changes theirs.
constinit const Layout kDatePeriod{"osCltTrnPrv_FrameOSDatePeriodRecord", "osCltTrnPrv_UnframeOSDatePeriodRecord",
                                   kDatePeriodFields, same_size(OSCLTTRN_DATE_PERIOD_RECORD_SIZE)};
constinit const Layout kObjectStorageMode{"osCltTrnPrv_FrameOSObjectStorageModeRecord",
                                          "osCltTrnPrv_UnframeOSObjectStorageModeRecord", kObjectStorageModeFields,
                                          same_size(OSCLTTRN_OBJECT_STORAGE_MODE_RECORD_SIZE)};
constinit const Layout kStorageEncryptionPolicy{
    "osCltTrnPrv_FrameOSStorageEncryptionPolicyRecord", "osCltTrnPrv_UnframeOSStorageEncryptionPolicyRecord",
    kStorageEncryptionPolicyFields, same_size(OSCLTTRN_STORAGE_ENCRYPTION_POLICY_RECORD_SIZE)};
constinit const Layout kWritePolicy{"osCltTrnPrv_FrameOSWritePolicyRecord", "osCltTrnPrv_UnframeOSWritePolicyRecord",
                                    kWritePolicyFields, same_size(OSCLTTRN_WRITE_POLICY_RECORD_SIZE)};
constinit const Layout kJobRetentionPolicy{
    "osCltTrnPrv_FrameOSJobRetentionPolicyRecord", "osCltTrnPrv_UnframeOSJobRetentionPolicyRecord",
    kJobRetentionPolicyFields, same_size(OSCLTTRN_JOB_RETENTION_POLICY_RECORD_SIZE)};
constinit const Layout kQuotaPolicy{"osCltTrnPrv_FrameOSQuotaPolicyRecord", "osCltTrnPrv_UnframeOSQuotaPolicyRecord",
                                    kQuotaPolicyFields, same_size(OSCLTTRN_QUOTA_POLICY_RECORD_SIZE)};
constinit const Layout kObjectExtent{"osCltTrnPrv_FrameOSObjectExtentRecord", "osCltTrnPrv_UnframeOSObjectExtentRecord",
                                     kObjectExtentFields, same_size(OSCLTTRN_OBJECT_EXTENT_RECORD_SIZE)};

constinit const Layout kThrottleWindow{"osCltTrnPrv_FrameOSThrottleWindowRecord",
                                       "osCltTrnPrv_UnframeOSThrottleWindowRecord", kThrottleWindowFields,
                                       same_size(OSCLTTRN_THROTTLE_WINDOW_RECORD_SIZE)};
// Holds 14 windows, so one more wire byte in a throttle window means 14 more in this size.
constinit const Layout kThrottlePolicy{"osCltTrnPrv_FrameOSThrottlePolicyRecord",
                                       "osCltTrnPrv_UnframeOSThrottlePolicyRecord", kThrottlePolicyFields,
                                       same_size(OSCLTTRN_THROTTLE_POLICY_RECORD_SIZE)};
constinit const Layout kBlackoutWindow{"osCltTrnPrv_FrameOSBlackoutWindowRecord",
                                       "osCltTrnPrv_UnframeOSBlackoutWindowRecord", kBlackoutWindowFields,
                                       same_size(OSCLTTRN_BLACKOUT_WINDOW_RECORD_SIZE)};
// The first slot, for versions before 5, is the size with the 14 dropped windows; the seven others
// have the shorter size without them.
constinit const Layout kBlackoutPolicy{
    "osCltTrnPrv_FrameOSBlackoutPolicyRecord", "osCltTrnPrv_UnframeOSBlackoutPolicyRecord", kBlackoutPolicyFields,
    {{OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE, OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5,
      OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5, OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5,
      OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5, OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5,
      OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5, OSCLTTRN_BLACKOUT_POLICY_RECORD_SIZE_V5}}};

}  // namespace osclt_layouts

using namespace osclt_layouts;

// The entry points stand at global scope, and the using-directive above lets them name the
// layouts. Record type and layout are separate macro arguments and the layout describes members by
// offset, so the two must be paired by hand: the offsets mean nothing for another record type.
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSClientCredentialsRecord, OSCMN_sCredentialsType, kClientCredentials)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSClientCredentialsRecord, OSCMN_sCredentialsType, kClientCredentials)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSClientCredentialsSecureModeRecord, OSCMNI_sCredentialsSecureModeType,
                    kClientCredentialsSecureMode)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSClientCredentialsSecureModeRecord, OSCMNI_sCredentialsSecureModeType,
                      kClientCredentialsSecureMode)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSSecureSessionRecord, OSCMNI_sSecureSessionAncilliariesType, kSecureSession)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSSecureSessionRecord, OSCMNI_sSecureSessionAncilliariesType, kSecureSession)

OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSDateRecord, OSCMN_sDateType, kDate)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSDateRecord, OSCMN_sDateType, kDate)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSDatePeriodRecord, OSCMN_sDatePeriodFilterType, kDatePeriod)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSDatePeriodRecord, OSCMN_sDatePeriodFilterType, kDatePeriod)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSObjectStorageModeRecord, OSCMN_sObjectStorageModeType, kObjectStorageMode)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSObjectStorageModeRecord, OSCMN_sObjectStorageModeType, kObjectStorageMode)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSStorageEncryptionPolicyRecord, OSCMN_sStorageEncryptionPolicyType,
                    kStorageEncryptionPolicy)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSStorageEncryptionPolicyRecord, OSCMN_sStorageEncryptionPolicyType,
                      kStorageEncryptionPolicy)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSWritePolicyRecord, OSCMN_sWritePolicyType, kWritePolicy)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSWritePolicyRecord, OSCMN_sWritePolicyType, kWritePolicy)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSJobRetentionPolicyRecord, OSCMN_sJobRetentionPolicyType, kJobRetentionPolicy)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSJobRetentionPolicyRecord, OSCMN_sJobRetentionPolicyType,
                      kJobRetentionPolicy)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSQuotaPolicyRecord, OSCMN_sQuotaPolicyType, kQuotaPolicy)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSQuotaPolicyRecord, OSCMN_sQuotaPolicyType, kQuotaPolicy)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSObjectExtentRecord, OSCMN_sExtentType, kObjectExtent)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSObjectExtentRecord, OSCMN_sExtentType, kObjectExtent)

OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSThrottleWindowRecord, OSCMN_sThrottleWindowType, kThrottleWindow)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSThrottleWindowRecord, OSCMN_sThrottleWindowType, kThrottleWindow)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSThrottlePolicyRecord, OSCMN_sThrottlePolicyType, kThrottlePolicy)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSThrottlePolicyRecord, OSCMN_sThrottlePolicyType, kThrottlePolicy)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSBlackoutWindowRecord, OSCMN_sBlackoutWindowType, kBlackoutWindow)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSBlackoutWindowRecord, OSCMN_sBlackoutWindowType, kBlackoutWindow)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSBlackoutPolicyRecord, OSCMN_sBlackoutPolicyType, kBlackoutPolicy)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSBlackoutPolicyRecord, OSCMN_sBlackoutPolicyType, kBlackoutPolicy)
