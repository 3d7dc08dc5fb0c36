// Record dumps of capabilities, credentials (masked), small records, session options,
// list filters, objects and object stores.
#include <cstdio>

#include "dump_support.hpp"

using namespace vederivi_dump;

namespace {

// The object dumper's own configuration-state texts ("To" with a capital T).
const char* object_config_state_text(std::uint32_t v) {
    // The state value is the index into this table, so the order of the texts is part of the
    // mapping: 0 gives "Unconfigured", 2 gives "Failed To Create", 5 gives "Failed To Delete". A
    // new state must go in at the position of its numeric value, or the texts behind it shift.
    static constexpr const char* kTexts[] = {"Unconfigured", "Creating", "Failed To Create",
                                             "Configured",   "Deleting", "Failed To Delete"};
    // The bound is computed from the table, six entries here, so it follows when a text is added.
    // A value of 6 or more yields "Invalid State" instead of an out-of-range read; the argument is
    // unsigned, so no check for negative values is needed.
    return v < sizeof kTexts / sizeof kTexts[0] ? kTexts[v] : "Invalid State";
}

// One data-session-modes record, "<record>.<flag> : Yes". Two flags have labels of their
// own in two records each; the log readers know them so.
void session_modes(const Dump& d, const char* record, const OSCMN_sDataSessionModesType& m, bool variableBlock,
                   bool noDedupe) {
    d.line("%s.SupportLowBWWrite : %s", record, yes_no(m.SupportLowBWWrite));
    // Both branches read the same member, SupportHighBWWrite; only the printed label differs. A
    // set flag in a no-dedupe record comes out as "<record>.SupportHighWWrite : Yes", and tools
    // that match on the text depend on that spelling.
    if (noDedupe)
        d.line("%s.SupportHighWWrite : %s", record, yes_no(m.SupportHighBWWrite));
    else
        d.line("%s.SupportHighBWWrite : %s", record, yes_no(m.SupportHighBWWrite));
    d.line("%s.SupportLowBWRead : %s", record, yes_no(m.SupportLowBWRead));
    d.line("%s.SupportHighBWRead : %s", record, yes_no(m.SupportHighBWRead));
    // The variable-block records print this label without a space before the colon, the others
    // with one. The value is the same member either way, so merging the branches would change the
    // log text but not its meaning.
    if (variableBlock)
        d.line("%s.SupportRawWrite: %s", record, yes_no(m.SupportRawWrite));
    else
        d.line("%s.SupportRawWrite : %s", record, yes_no(m.SupportRawWrite));
    d.line("%s.SupportRawRead : %s", record, yes_no(m.SupportRawRead));
    d.line("%s.SupportCloneExtent : %s", record, yes_no(m.SupportCloneExtent));
    d.line("%s.SupportLowBWReadParentExtent : %s", record, yes_no(m.SupportLowBWReadParentExtent));
    d.line("%s.SupportHighBWReadParentExtent : %s", record, yes_no(m.SupportHighBWReadParentExtent));
}

// Pairs a label with a value already read from the record. The value is copied when the array is
// built, while the name is only a pointer, which is fine for the string literals used here but
// would dangle with a temporary string.
struct Flag {
    const char* name;
    bool value;
};
// Taking the array by reference lets the compiler deduce N, so callers can add or drop entries
// without keeping a count. Lines appear in array order.
template <std::size_t N>
void flags(const Dump& d, const Flag (&list)[N]) {
    for (const auto& f : list) d.line("%s : %s", f.name, yes_no(f.value));
}

// Prints one end of a date period on a single line, month first, as the text in the format says.
// Numbers are not zero-padded: 7 March 2024, 09:05:00 appears as "3/7/2024(mm/dd/yyyy) -
// 9:5:0(hh:mm:ss)". rDbgPrv_LogDateTypeRecord puts the day first, so the two outputs must not be
// compared digit by digit.
void filter_date(const Dump& d, const char* filter, const char* which, const OSCMN_sDateType& t) {
    d.line("%s : %s date %d/%d/%d(mm/dd/yyyy) - %d:%d:%d(hh:mm:ss).", filter, which, t.Month, t.DayOfMonth, t.Year,
           t.Hour, t.Minute, t.Second);
}

// Prints a job id array in which 0 marks the end of the used part. With {12, 40, 0, 7} the lines
// are [0] : 12 and [1] : 40; the 7 behind the zero is not shown. The label is printed first even
// if the list is empty, so an unused filter still leaves one line. The parameter type fixes the
// array length, so an array of another size does not compile.
void job_ids(const Dump& d, const char* label, const char* element, const OSCMN_IdType (&ids)[OSCMN_MAX_JOB_IDS_PER_FILTER]) {
    d.line("%s", label);
    // The index test has to stand before the read of ids[i]: a completely filled array has no
    // terminating 0, and the loop then ends on the bound without reading past the last element.
    for (int i = 0; i < static_cast<int>(OSCMN_MAX_JOB_IDS_PER_FILTER) && ids[i] != 0; ++i)
        d.line("ObjectCopyJobListFilter->%s[%d] : %lu", element, i, ids[i]);
}

}  // namespace

// Writes the record as a fixed sequence of flag groups, session-mode records and numeric limits.
// The flags are split into three arrays only so that the session-mode lines can fall between them;
// moving an entry from one array to another moves its line in the log.
void rDbgPrv_LogServerCapabilitiesType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sServerCapabilitiesType* pRecord) {
    VDUMP_BEGIN();
    // The check has to come before the reference is bound on the next line, since a null record
    // must not be dereferenced. When missing() reports true, nothing more of the record is dumped;
    // the other pointer-taking dumpers here follow the same pattern.
    if (d.missing(pRecord, "pServerCapabilities is passed as NULL in function ")) return;
    const auto& c = *pRecord;
    d.line("ServerCapabilities RECORD:");
    const Flag first[] = {{"SupportUserDataSizeQuotas", c.SupportUserDataSizeQuotas},
                          {"SupportDedupedDataSizeOnDiskQuotas", c.SupportDedupedDataSizeOnDiskQuotas},
                          {"SupportPerStoreEncryptedStorage", c.SupportPerStoreEncryptedStorage},
                          {"SupportClientPermissions", c.SupportClientPermissions},
                          {"SupportDedupeStoreSelection", c.SupportDedupeStoreSelection},
                          {"SupportObjectCopy", c.SupportObjectCopy},
                          {"SupportObjectCopyDestinationCredentials", c.SupportObjectCopyDestinationCredentials}};
    flags(d, first);
    // The two trailing arguments choose the label variants in session_modes: true, false for
    // variable block, false, false for fixed block and false, true for no dedupe. They do not
    // affect which flags are read, so a mix-up would show only as a changed label.
    session_modes(d, "SupportDataSessionModesForStorageModeVariableBlock",
                  c.SupportDataSessionModesForStorageModeVariableBlock, true, false);
    session_modes(d, "SupportDataSessionModesForStorageModeFixedBlock", c.SupportDataSessionModesForStorageModeFixedBlock,
                  false, false);
    session_modes(d, "SupportDataSessionModesForStorageModeNoDedupe", c.SupportDataSessionModesForStorageModeNoDedupe,
                  false, true);
    const Flag middle[] = {{"SupportJobReference", c.SupportJobReference},
                           {"SupportClientCredentialsProductVersion", c.SupportClientCredentialsProductVersion},
                           {"SupportClientCredentialsPassword", c.SupportClientCredentialsPassword},
                           {"SupportSecureSessionMode", c.SupportSecureSessionMode},
                           {"SupportListIncreasingOrder", c.SupportListIncreasingOrder},
                           {"SupportKeyTaglistExtendedCharSet", c.SupportKeyTaglistExtendedCharSet},
                           {"SupportNegativeTaglistFilter", c.SupportNegativeTaglistFilter},
                           {"SupportModifyServerProperties", c.SupportModifyServerProperties},
                           {"SupportClientPermissionsManagement", c.SupportClientPermissionsManagement},
                           {"SupportListCounts", c.SupportListCounts},
                           {"SupportSecureErase", c.SupportSecureErase},
                           {"SupportScratchPad", c.SupportScratchPad},
                           {"SupportScratchPadRedundancy", c.SupportScratchPadRedundancy},
                           {"SupportScratchPadOpenParent", c.SupportScratchPadOpenParent},
                           {"SupportWIPCopy", c.SupportWIPCopy},
                           {"SupportVerifyExtent", c.SupportVerifyExtent},
                           {"SupportObjectStoreServerManagement", c.SupportObjectStoreServerManagement},
                           {"SupportFastRandomReadParentExtents", c.SupportFastRandomReadParentExtents},
                           {"SupportFastCloneExtent", c.SupportFastCloneExtent},
                           {"SupportTeaming", c.SupportTeaming},
                           {"SupportTeamingObjectCopy", c.SupportTeamingObjectCopy}};
    flags(d, middle);
    // The teaming records repeat the variable, fixed and no-dedupe sequence with the same argument
    // pairs as above, so both sets keep matching label variants.
    session_modes(d, "SupportTeamingDataSessionModesForStorageModeVariableBlock",
                  c.SupportTeamingDataSessionModesForStorageModeVariableBlock, true, false);
    session_modes(d, "SupportTeamingDataSessionModesForStorageModeFixedBlock",
                  c.SupportTeamingDataSessionModesForStorageModeFixedBlock, false, false);
    session_modes(d, "SupportTeamingDataSessionModesForStorageModeNoDedupe",
                  c.SupportTeamingDataSessionModesForStorageModeNoDedupe, false, true);
    const Flag teaming[] = {{"SupportTeamingAddTeamMembers", c.SupportTeamingAddTeamMembers},
                            {"SupportTeamingRemoveTeamMembers", c.SupportTeamingRemoveTeamMembers},
                            {"SupportTeamingDegradedOperation", c.SupportTeamingDegradedOperation},
                            {"SupportTeamingRedundancy", c.SupportTeamingRedundancy}};
    flags(d, teaming);
    using T = OSCMN_sServerCapabilitiesType;
    // Each entry joins a printable name to a pointer to member, so the table holds no data from
    // the record and can be static and constexpr. The values are fetched later through
    // c.*f.member. To add a limit, add an entry of the right width; the loops below pick it up.
    static constexpr U64Field<T> kLimits[] = {VDUMP_FIELD(T, MaximumObjectStoresPerListIteration),
                                              VDUMP_FIELD(T, MaximumObjectsPerListIteration),
                                              VDUMP_FIELD(T, MaximumObjectsPerObjectStore),
                                              VDUMP_FIELD(T, MaximumJobsPerListIteration),
                                              VDUMP_FIELD(T, MaximumMetadataSizePerObject),
                                              VDUMP_FIELD(T, MaximumMetadataSizePerListIteration),
                                              VDUMP_FIELD(T, MaximumDatabaseSizePerObjectStore),
                                              VDUMP_FIELD(T, MaximumJobRetentionPeriod),
                                              VDUMP_FIELD(T, MaximumClientsPermissionsPerListIteration)};
    // The 32-bit members need their own table because a pointer to member is tied to the member's
    // type, and because the loop prints them with %u rather than %lu.
    static constexpr U32Field<T> kSizes[] = {VDUMP_FIELD32(T, MinimumHighBandwidthDataBufferSize),
                                             VDUMP_FIELD32(T, MaximumHighBandwidthDataBufferSize),
                                             VDUMP_FIELD32(T, MinimumLowBandwidthDataBufferSize),
                                             VDUMP_FIELD32(T, MaximumLowBandwidthDataBufferSize),
                                             VDUMP_FIELD32(T, MinimumRawReadWriteNominalSectionSize),
                                             VDUMP_FIELD32(T, MaximumRawReadWriteNominalSectionSize),
                                             VDUMP_FIELD32(T, MinimumRawReadWriteOverlappingSections),
                                             VDUMP_FIELD32(T, MaximumRawReadWriteOverlappingSections)};
    // These have the same entry type as kLimits but stay in a separate table, since the 32-bit
    // sizes are printed between the two groups. Joining the tables would reorder the log.
    static constexpr U64Field<T> kSessions[] = {VDUMP_FIELD(T, MaximumFixedChunkSize),
                                                VDUMP_FIELD(T, MaximumOpenParentsPerCloneSession),
                                                VDUMP_FIELD(T, MaximumParentObjectExtentsPerCloneRequest),
                                                VDUMP_FIELD(T, MaximumCommandSessions),
                                                VDUMP_FIELD(T, MaximumOriginCopySessions),
                                                VDUMP_FIELD(T, MaximumDataSessions),
                                                VDUMP_FIELD(T, MinimumProtocolVersion),
                                                VDUMP_FIELD(T, MaximumProtocolVersion),
                                                VDUMP_FIELD(T, MaximumRegionsPerGetExtentRegionsIteration)};
    // The three loops must run in this order to keep the sequence limits, sizes, sessions. The
    // format of each loop has to agree with the width of its table's members: %lu for the U64Field
    // tables, %u for the U32Field one.
    for (const auto& f : kLimits) d.line("%s = %lu", f.name, c.*f.member);
    for (const auto& f : kSizes) d.line("%s = %u", f.name, c.*f.member);
    for (const auto& f : kSessions) d.line("%s = %lu", f.name, c.*f.member);
}

// Shows the key length and the iteration count in clear while the key line carries the constant
// kMask. Anyone adding a field here has to decide first whether it is key material.
void rDbgPrv_LogSecureSessionAncilliariesType(OSCLT_DUMPER_SOURCE_PARAMS,
                                              const OSCMNI_sSecureSessionAncilliariesType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pSecureSessionAncilliaries is passed as NULL in function ")) return;
    d.line("KeyLength = %u", pRecord->KeyLength);
    // The salt of the secure-mode password hash: no key byte reaches the log.
    d.line("Key = %s", kMask);
    d.line("HashingIterations = %u", pRecord->HashingIterations);
}

// Central dumper for client credentials: the list filter, the job list filter, the secure-mode
// record and the internal record all reach it through VDUMP_NEST. The masking below therefore
// applies to all of them, and a change here changes what each of them logs.
void rDbgPrv_LogCredentialsType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sCredentialsType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pClientCredentials is passed as NULL in function ")) return;
    const auto& c = *pRecord;
    d.line("ClientCredentials RECORD:");
    // The length given to text() is the sizeof of the member, not the recorded VendorStringSize,
    // so a wrong recorded size does not steer the read. This holds only while the member is an
    // array; for a pointer, sizeof would give the size of the pointer.
    d.line("VendorString = %s", text(c.VendorString, sizeof c.VendorString));
    d.line("VendorStringSize = %u", c.VendorStringSize);
    d.line("ProductVersionString = %s", text(c.ProductVersionString, sizeof c.ProductVersionString));
    d.line("ProductVersionStringSize = %u", c.ProductVersionStringSize);
    // The identifier is the access key of a key pair: masked like the password.
    d.line("IdentifierString = %s", kMask);
    // The mask is the same whatever the record holds, so this size and the password size are the
    // only output that varies with the hidden values, for instance to see that an identifier was
    // left empty.
    d.line("IdentifierStringSize = %u", c.IdentifierStringSize);
    d.line("PasswordString = %s", kMask);
    d.line("PasswordStringSize = %u", c.PasswordStringSize);
}

// Prints every criterion whether or not it is in use, so an unset filter appears with its empty or
// zero values rather than being left out.
void rDbgPrv_LogObjectListFilterType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectListFilterType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectListFilter is passed as NULL in function.")) return;
    const auto& f = *pRecord;
    d.line("Key Filter : %s, ExactMatch : %s.", text(f.KeyFilter.KeyFilter), true_false(f.KeyFilter.ExactMatchOnly));
    d.line("TagList Filter : %s, AllMatchOnly : %s.", text(f.TagListFilter.TagListFilter),
           true_false(f.TagListFilter.AllMatchOnly));
    // The negative filter has the same member names as the positive one above, so only the label
    // at the start of the line tells the two apart in the log.
    d.line("NegativeTagListFilter Filter : %s, AllMatchOnly : %s.", text(f.NegativeTagListFilter.TagListFilter),
           true_false(f.NegativeTagListFilter.AllMatchOnly));
    filter_date(d, "Created Date Filter", "Start", f.CreatedDatePeriodFilter.StartDate);
    filter_date(d, "Created Date Filter", "End", f.CreatedDatePeriodFilter.EndDate);
    filter_date(d, "Modified Date Filter", "Start", f.ModifiedDatePeriodFilter.StartDate);
    filter_date(d, "Modified Date Filter", "End", f.ModifiedDatePeriodFilter.EndDate);
    d.line("CreatedByCredentialsFilter : ExactMatch: %s ClientCredentials:",
           true_false(f.CreatedByCredentialsFilter.ExactMatchOnly));
    // Completes the heading line just printed. Passing the credentials on instead of printing them
    // here keeps identifier and password masked. The address of a member is never null, so the
    // null check in the nested dumper does not trigger on this path.
    VDUMP_NEST(rDbgPrv_LogCredentialsType, &f.CreatedByCredentialsFilter.CredentialsFilter);
}

// The embedded client credentials come first, masked by their own dumper. Of the hashed password
// only the size is taken from the record; the hash is treated as a secret too and replaced by
// kMask.
void rDbgPrv_LogCredentialsSecureModeType(OSCLT_DUMPER_SOURCE_PARAMS,
                                          const OSCMNI_sCredentialsSecureModeType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pCredentialsSecureMode is passed as NULL in function ")) return;
    VDUMP_NEST(rDbgPrv_LogCredentialsType, &pRecord->ClientCredentials);
    d.line("PasswordSecureModeHashed.StringSize = %u", pRecord->PasswordSecureModeHashed.StringSize);
    d.line("PasswordSecureModeHashed.String = %s", kMask);
}

// Apart from its own null message, this adds no field lines to those of
// rDbgPrv_LogCredentialsType.
void rDbgPrv_LogCredentialsInternalType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLT_sCredentialsInternalType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pClientCredentialsInternal is passed as NULL in function ")) return;
    // The clear-text password is never printed, not even masked.
    VDUMP_NEST(rDbgPrv_LogCredentialsType, &pRecord->ClientCredentials);
}

void rDbgPrv_LogAddressPortType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sAddressPortType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pServerAddress is passed as NULL in function ")) return;
    d.line("ServerAddress RECORD:");
    d.line("Address.String = %s", text(pRecord->Address));
    d.line("Address.StringSize = %u", pRecord->Address.StringSize);
    d.line("PortNumber = %u", pRecord->PortNumber);
}

// Uses the same "ServerAddress RECORD:" heading as rDbgPrv_LogAddressPortType. In the log the two
// are told apart by the lines that follow: "String" here, against "Address.String" and
// "PortNumber" there.
void rDbgPrv_LogAddressType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sAddressType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pServerAddress is passed as NULL in function ")) return;
    d.line("ServerAddress RECORD:");
    d.line("String = %s", text(*pRecord));
    d.line("StringSize = %u", pRecord->StringSize);
}

void rDbgPrv_LogPathnameType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLT_sPathnameType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pPathname is passed as NULL in function ")) return;
    d.line("Pathname.String = %s, pPathname.StringSize = %u", text(*pRecord), pRecord->StringSize);
}

// Lines follow one fixed order, with the team members and the hash collection file written by
// nested dumpers in between. Flags here use the lower-case yes/no helper, unlike the capability
// dump, so a search of the log has to allow for both.
void rDbgPrv_LogSessionOptionsType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLT_sSessionOptionsType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pSessionOptions is passed as NULL in function ")) return;
    const auto& o = *pRecord;
    d.line("SessionOptions RECORD:");
    d.line("BodyPayloadCompressionDisabled : %s.", yes_no_lower(o.BodyPayloadCompressionDisabled));
    d.line("ThreadCount : %u.", o.ThreadCount);
    d.line("SocketConnectRetries : %u.", o.SocketConnectRetries);
    d.line("SocketPollTimeoutMilliseconds : %u.", o.SocketPollTimeoutMilliseconds);
    d.line("SocketSndRcvTimeoutMilliseconds : %u.", o.SocketSndRcvTimeoutMilliseconds);
    d.line("MinProtocolVersion : %u.", o.MinProtocolVersion);
    d.line("MaxProtocolVersion : %u.", o.MaxProtocolVersion);
    // Reduced to 1 or 0 before printing, so any non-zero setting shows as 1 and the argument has
    // the unsigned type that %u expects.
    d.line("MaskOutSignals : %u.", o.MaskOutSignals ? 1u : 0u);
    d.line("PayloadChecksumsDisabled : %s.", yes_no_lower(o.PayloadChecksumsDisabled));
    d.line("AllowDegradedOperation : %s.", yes_no_lower(o.AllowDegradedOperation));
    VDUMP_NEST(rDbgPrv_LogTeamMembersType, &o.TeamMembers);
    d.line("AllowReadHoles : %s.", yes_no_lower(o.AllowReadHoles));
    d.line("ImplicitFlushFrequency : %lu.", o.ImplicitFlushFrequency);
    VDUMP_NEST(rDbgPrv_LogPathnameType, &o.HashCollectionFile);
    d.line("StubbedOutWrites : %s.", yes_no_lower(o.StubbedOutWrites));
    d.line("TeamMemberUTCSpreadThresholdSeconds : %u.", o.TeamMemberUTCSpreadThresholdSeconds);
    // Only hooks that are set get a line, and the index is kept: with values 0, 0, 5 the output is
    // "Hooks[2] : 5." alone. A zero entry is skipped and does not end the loop, unlike in job_ids.
    for (std::uint32_t i = 0; i < OSCLT_NUM_HOOKS; ++i)
        if (o.Hooks[i] != 0) d.line("Hooks[%u] : %lu.", i, o.Hooks[i]);
    // ChunkEncryptionKeys are never printed.
}

// Puts the whole log context on one line: label, file name, fifteen levels and the maximum file
// size.
void rDbgPrv_LogLogContextType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCLTTBL_sLogContextType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pLogContextToLog is passed as NULL in function.")) return;
    const auto& c = *pRecord;
    const auto* l = c.LogLevel.LogLevels;
    // Levels are matched to their labels purely by position: l[0] is Cmd, l[5] is Bid, l[10] is
    // CMapC and l[14] is CBT. A new level needs a label in the format and an argument at the same
    // place, or every later number lands under the wrong label. The casts give each variadic
    // argument the int type that %d requires.
    d.line("Log Session ID : %s, Log File : %s, Level : Cmd %d Data %d Pln %d Chk %d Stat %d Bid %d TmC %d TmD %d TxC "
           "%d TxD %d, CMapC %d, VaZE %d, WIP %d, SP %d, CBT %d, Max log file size : %u.",
           text(c.Label, sizeof c.Label), text(c.FileName, sizeof c.FileName), static_cast<int>(l[0]),
           static_cast<int>(l[1]), static_cast<int>(l[2]), static_cast<int>(l[3]), static_cast<int>(l[4]),
           static_cast<int>(l[5]), static_cast<int>(l[6]), static_cast<int>(l[7]), static_cast<int>(l[8]),
           static_cast<int>(l[9]), static_cast<int>(l[10]), static_cast<int>(l[11]), static_cast<int>(l[12]),
           static_cast<int>(l[13]), static_cast<int>(l[14]), c.MaxFileSize);
}

void rDbgPrv_LogStringType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sStringType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pString is passed as NULL in function ")) return;
    d.line("pString.String = %s, pString.StringSize = %u", text(*pRecord), pRecord->StringSize);
}

// Same shape as the string and key dumpers; only the record type and the printed prefix differ.
// rDbgPrv_LogObjectType nests this one to show an object's tags.
void rDbgPrv_LogTagListType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sTagListType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pTagList is passed as NULL in function ")) return;
    d.line("pTagList.String = %s, pTagList.StringSize = %u", text(*pRecord), pRecord->StringSize);
}

// Logs the size and the address of the buffer but not its contents, so the data it points to is
// never read here. The cast is there because %p takes a void pointer.
void rDbgPrv_LogBufferType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sBufferType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pBuffer is passed as NULL in function ")) return;
    d.line("pBuffer.BufferSize = %u, pBuffer.pBufferLocation = %p", pRecord->BufferSize,
           static_cast<const void*>(pRecord->pBufferLocation));
}

void rDbgPrv_LogKeyType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sKeyType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pKey is passed as NULL in function ")) return;
    d.line("pKey.String = %s, pKey.StringSize = %u", text(*pRecord), pRecord->StringSize);
}

// Writes a label line and then the date through the nested dumper, so a dated entry takes two log
// steps. It uses the caller's Dump instead of starting one of its own. The qualified name defines
// a function that the vederivi_dump namespace must already declare, so a change of signature has
// to be made in both places.
void vederivi_dump::dated(const Dump& d, const char* label, const OSCMN_sDateType& t) {
    d.line("%s", label);
    VDUMP_NEST(rDbgPrv_LogDateTypeRecord, t);
}

// Takes the date by value, so there is no null case to test. The day comes first and numbers are
// not padded: 7 March 2024, 09:05:00 prints as " 7/3/2024 9:5:0 ", with a space at each end.
void rDbgPrv_LogDateTypeRecord(OSCLT_DUMPER_SOURCE_PARAMS, OSCMN_sDateType DateRecord) {
    VDUMP_BEGIN();
    d.line(" %d/%d/%d %d:%d:%d ", DateRecord.DayOfMonth, DateRecord.Month, DateRecord.Year, DateRecord.Hour,
           DateRecord.Minute, DateRecord.Second);
}

// Dumps all criteria of a copy job filter, set or not: job ids, origin and destination names, date
// periods, credentials, address and status. Only the id arrays are cut short, at their first zero.
void rDbgPrv_LogObjectCopyJobListFilterType(OSCLT_DUMPER_SOURCE_PARAMS,
                                            const OSCMN_sObjectCopyJobListFilterType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectCopyJobListFilter is passed as NULL in function.")) return;
    const auto& f = *pRecord;
    job_ids(d, "OriginObjectCopyJobIdFilterArray: ", "OriginObjectCopyJobIdFilterArray",
            f.OriginObjectCopyJobIdFilterArray);
    job_ids(d, "DestinationObjectCopyJobIdFilterArray: ", "DestinationObjectCopyJobIdFilterArray",
            f.DestinationObjectCopyJobIdFilterArray);
    // The match flags of the address and key filters up to the destination object key are printed
    // as yes/no, those of the credentials, queued-from address and status filters further down as
    // true/false. Code that reads the log has to accept both forms.
    d.line("OriginServerAddressFilter: ExactMatch:%s Address:%s", yes_no(f.OriginServerAddressFilter.ExactMatchOnly),
           text(f.OriginServerAddressFilter.AddressFilter));
    d.line("OriginObjectStoreKeyFilter: ExactMatch:%s ObjectStoreKey:%s",
           yes_no(f.OriginObjectStoreKeyFilter.ExactMatchOnly), text(f.OriginObjectStoreKeyFilter.KeyFilter));
    d.line("OriginObjectKeyFilter: ExactMatch:%s ObjectKey:%s", yes_no(f.OriginObjectKeyFilter.ExactMatchOnly),
           text(f.OriginObjectKeyFilter.KeyFilter));
    d.line("DestinationServerAddressFilter: ExactMatch:%s Address:%s",
           yes_no(f.DestinationServerAddressFilter.ExactMatchOnly), text(f.DestinationServerAddressFilter.AddressFilter));
    d.line("DestinationObjectStoreKeyFilter: ExactMatch:%s ObjectStoreKey:%s",
           yes_no(f.DestinationObjectStoreKeyFilter.ExactMatchOnly), text(f.DestinationObjectStoreKeyFilter.KeyFilter));
    d.line("DestinationObjectKeyFilter: ExactMatch:%s ObjectKey:%s", yes_no(f.DestinationObjectKeyFilter.ExactMatchOnly),
           text(f.DestinationObjectKeyFilter.KeyFilter));
    // An unset date is not recognised as such: a date with all members zero is printed as " 0/0/0
    // 0:0:0 ".
    dated(d, "JobQueuedDatePeriodFilter: StartDate", f.JobQueuedDatePeriodFilter.StartDate);
    dated(d, "JobQueuedDatePeriodFilter: EndDate", f.JobQueuedDatePeriodFilter.EndDate);
    dated(d, "JobStartedDatePeriodFilter: StartDate", f.JobStartedDatePeriodFilter.StartDate);
    dated(d, "JobStartedDatePeriodFilter: EndDate", f.JobStartedDatePeriodFilter.EndDate);
    dated(d, "JobStoppedDatePeriodFilter: StartDate", f.JobStoppedDatePeriodFilter.StartDate);
    dated(d, "JobStoppedDatePeriodFilter: EndDate", f.JobStoppedDatePeriodFilter.EndDate);
    d.line("JobQueuedFromCredentialsFilter: ExactMatch: %s ClientCredentials:",
           true_false(f.JobQueuedFromCredentialsFilter.ExactMatchOnly));
    VDUMP_NEST(rDbgPrv_LogCredentialsType, &f.JobQueuedFromCredentialsFilter.CredentialsFilter);
    d.line("DestinationCredentialsFilter: ExactMatch: %s ClientCredentials:",
           true_false(f.DestinationCredentialsFilter.ExactMatchOnly));
    VDUMP_NEST(rDbgPrv_LogCredentialsType, &f.DestinationCredentialsFilter.CredentialsFilter);
    d.line("JobQueuedFromAddressFilter: ExactMatch: %s Address: %s",
           true_false(f.JobQueuedFromAddressFilter.ExactMatchOnly), text(f.JobQueuedFromAddressFilter.AddressFilter));
    // Only the match flag is written here; the line ends after "Status: " and the status itself
    // follows from the nested dumper, so the two calls must stay together.
    d.line("JobStatusFilter: Match: %s Status: ", true_false(f.JobStatusFilter.Match));
    VDUMP_NEST(rDbgPrv_LogJobStatusType, &f.JobStatusFilter.JobStatusFilter);
}

void rDbgPrv_LogObjectType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObject is passed as NULL in function.")) return;
    const auto& o = *pRecord;
    d.line("Object.Id = %lu.", o.Id);
    // Label and state go out as two separate lines, so a search for the label alone does not show
    // the state.
    d.line("Object.ConfigState");
    d.line("%s", object_config_state_text(o.ConfigState));
    d.line("Object.Key = %s.", text(o.Key));
    d.line("Object.Version = %lu.", o.Version);
    d.line("Object.DataSize = %lu.", o.DataSize);
    d.line("Object.DataStored = %lu.", o.DataStored);
    dated(d, "Object.CreationDateUTC.", o.CreationDateUTC);
    dated(d, "Object.MetaLastModifiedDateUTC.", o.MetaLastModifiedDateUTC);
    dated(d, "Object.DataLastModifiedDateUTC.", o.DataLastModifiedDateUTC);
    d.line("Object.StorageMode.");
    VDUMP_NEST(rDbgPrv_LogStorageModeType, &o.StorageMode);
    d.line("Object.TagList.");
    VDUMP_NEST(rDbgPrv_LogTagListType, &o.TagList);
    // No heading is printed first, in contrast to the storage mode and tag list above.
    VDUMP_NEST(rDbgPrv_LogObjectTeamingType, &o.ObjectTeaming);
    // Both masks are printed in hexadecimal without a 0x prefix, so a mask of 26 reads "1a" and a
    // mask of 16 reads "10", which is easily taken for decimal.
    d.line("Object.VariableBlockScratchPadBitMask = %lx", o.VariableBlockScratchPadBitMask);
    d.line("Object.FixedBlockScratchPadBitMask = %lx", o.FixedBlockScratchPadBitMask);
    d.line("Object.ScratchPadSizeOnDisk = %lu.", o.ScratchPadSizeOnDisk);
}

// Writes the store's own fields first and then hands each embedded policy, status and teaming
// record to its dumper. The order of the calls is the order in the log.
void rDbgPrv_LogObjectStoreType(OSCLT_DUMPER_SOURCE_PARAMS, const OSCMN_sObjectStoreType* pRecord) {
    VDUMP_BEGIN();
    if (d.missing(pRecord, "pObjectStore is passed as NULL in function.")) return;
    const auto& s = *pRecord;
    d.line("ObjectStore.Id = %lu.", s.Id);
    d.line("ObjectStore.Key = %s.", text(s.Key));
    d.line("ObjectStore.Description = %s.", text(s.Description));
    // The state itself is passed, not its address. The text comes from that dumper and not from
    // object_config_state_text, which serves objects only.
    VDUMP_NEST(rDbgPrv_LogObjectStoreConfigStateType, s.ConfigState);
    d.line("ObjectStore.Version = %lu.", s.Version);
    // Printing the number beside its text keeps the raw value in the log even when the text does
    // not identify it. The cast matches the argument to %u; the security mode below is handled the
    // same way.
    d.line("SecureEraseOverwriteCount = %u (%s)", static_cast<unsigned>(s.SecureEraseOverwriteCount),
           rDbgPrv_SecureEraseOverwriteCountTypeToString(s.SecureEraseOverwriteCount));
    d.line("ObjectStoreSecurityMode = %u (%s)", static_cast<unsigned>(s.ObjectStoreSecurityMode),
           rDbgPrv_ObjectStoreSecurityModeTypeToString(s.ObjectStoreSecurityMode));
    dated(d, "ObjectStore.CreationDateUTC.", s.CreationDateUTC);
    dated(d, "ObjectStore.LastModifiedDateUTC.", s.LastModifiedDateUTC);
    VDUMP_NEST(rDbgPrv_LogObjectStoreCapabilitiesType, &s.Capabilities);
    VDUMP_NEST(rDbgPrv_LogWritePolicyType, &s.WritePolicy);
    VDUMP_NEST(rDbgPrv_LogQuotaPolicyType, &s.QuotaPolicy);
    VDUMP_NEST(rDbgPrv_LogJobRetentionPolicyType, &s.JobRetentionPolicy);
    VDUMP_NEST(rDbgPrv_LogStorageEncryptionPolicyType, &s.StorageEncryptionPolicy);
    VDUMP_NEST(rDbgPrv_LogTeamingPolicyType, &s.TeamingPolicy);
    VDUMP_NEST(rDbgPrv_LogObjectStoreStatusType, &s.Status);
    VDUMP_NEST(rDbgPrv_LogObjectStoreTeamingType, &s.ObjectStoreTeaming);
}
