// Default server properties of a member, the named properties that configuration and
// control may set, and the names of ports and faults.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "vederivi_sim.hpp"

namespace vederivi_sim {
namespace {

using Props = OSCMN_sServerPropertiesType;
using Caps = OSCMN_sServerCapabilitiesType;

// Builds a member's default server properties, lets text settings change them by name, and
// translates port and fault values to names and fault names back. Tables tie each property name to
// a byte offset in the properties struct and to a kind. set_property tries the dotted mode-flag
// names first and then the plain ones, checks the text against the kind and writes the value into
// the struct at that offset. default_properties walks the same table to switch the capability
// flags on and corrects single fields afterwards, so the order of its steps matters.
enum class Kind { Bool, U32, U64, Str };
// One field that can be set by name. offset counts from the start of the properties in kNamed and
// kModeTables, but from the start of a mode table in kModeFlags.
struct Named {
    const char* name;
    std::size_t offset;
    Kind kind;
};

// Added to the offsets of capability fields so that they too count from the start of the
// properties. default_properties also uses it as the point where the capabilities begin.
constexpr std::size_t kCaps = offsetof(Props, ServerCapabilities);
// The name is made from the field itself, so a misspelt field fails to compile and the text in a
// configuration is exactly the member's name.
#define P_(field, kind)                            \
    Named {                                        \
#field, offsetof(Props, field), Kind::kind \
    }
#define C_(field, kind)                                   \
    Named {                                               \
#field, kCaps + offsetof(Caps, field), Kind::kind \
    }

// The kind must match the field's type, because set_property writes one byte for Bool, four for
// U32 and eight for U64 with no further check: U64 on a four-byte field would overwrite its
// neighbour. A plain field missing from this table cannot be set by name.
constexpr Named kNamed[] = {
    P_(SoftwareVersion, Str),
    P_(SerialNumber, Str),
    P_(ManagementAddress, Str),
    P_(FreeCommandSessions, U64),
    P_(FreeOriginCopySessions, U64),
    P_(OriginCopySessionsLimit, U64),
    P_(FreeDataSessions, U64),
    P_(DataSessionsLimit, U64),
    P_(ObjectLockResourcesUnavailable, Bool),
    P_(NumObjectStores, U64),
    P_(FreeObjectStores, U64),
    P_(FreeDedupeStores, U64),
    P_(DiskCapacity, U64),
    P_(DiskSpaceFree, U64),
    P_(CanClientCreateObjectStores, Bool),
    P_(CanClientSetServerProperties, Bool),
    P_(CanClientManageClientPermissions, Bool),
    P_(IsCurrentlyInCopyJobBlackout, Bool),
    P_(CurrentCopyJobThrottleBytesPerSecond, U64),
    P_(IsClientPermissionsCheckingEnabled, Bool),
    P_(IsServerStorageEncrypted, Bool),
    C_(SupportUserDataSizeQuotas, Bool),
    C_(SupportDedupedDataSizeOnDiskQuotas, Bool),
    C_(SupportPerStoreEncryptedStorage, Bool),
    C_(SupportClientPermissions, Bool),
    C_(SupportDedupeStoreSelection, Bool),
    C_(SupportObjectCopy, Bool),
    C_(SupportObjectCopyDestinationCredentials, Bool),
    C_(SupportJobReference, Bool),
    C_(SupportClientCredentialsProductVersion, Bool),
    C_(SupportClientCredentialsPassword, Bool),
    C_(SupportSecureSessionMode, Bool),
    C_(SupportListIncreasingOrder, Bool),
    C_(SupportKeyTaglistExtendedCharSet, Bool),
    C_(SupportNegativeTaglistFilter, Bool),
    C_(SupportModifyServerProperties, Bool),
    C_(SupportClientPermissionsManagement, Bool),
    C_(SupportListCounts, Bool),
    C_(SupportSecureErase, Bool),
    C_(SupportScratchPad, Bool),
    C_(SupportScratchPadOpenParent, Bool),
    C_(SupportScratchPadRedundancy, Bool),
    C_(SupportTeaming, Bool),
    C_(SupportTeamingObjectCopy, Bool),
    C_(SupportTeamingAddTeamMembers, Bool),
    C_(SupportTeamingRemoveTeamMembers, Bool),
    C_(SupportTeamingDegradedOperation, Bool),
    C_(SupportTeamingRedundancy, Bool),
    C_(SupportWIPCopy, Bool),
    C_(SupportVerifyExtent, Bool),
    C_(SupportObjectStoreServerManagement, Bool),
    C_(SupportFastRandomReadParentExtents, Bool),
    C_(SupportFastCloneExtent, Bool),
    C_(MinimumHighBandwidthDataBufferSize, U32),
    C_(MaximumHighBandwidthDataBufferSize, U32),
    C_(MinimumLowBandwidthDataBufferSize, U32),
    C_(MaximumLowBandwidthDataBufferSize, U32),
    C_(MinimumRawReadWriteNominalSectionSize, U32),
    C_(MaximumRawReadWriteNominalSectionSize, U32),
    C_(MinimumRawReadWriteOverlappingSections, U32),
    C_(MaximumRawReadWriteOverlappingSections, U32),
    C_(MinimumProtocolVersion, U64),
    C_(MaximumProtocolVersion, U64),
    C_(MaximumObjectStoresPerListIteration, U64),
    C_(MaximumObjectsPerListIteration, U64),
    C_(MaximumObjectsPerObjectStore, U64),
    C_(MaximumJobsPerListIteration, U64),
    C_(MaximumMetadataSizePerObject, U64),
    C_(MaximumMetadataSizePerListIteration, U64),
    C_(MaximumDatabaseSizePerObjectStore, U64),
    C_(MaximumJobRetentionPeriod, U64),
    C_(MaximumClientsPermissionsPerListIteration, U64),
    C_(MaximumFixedChunkSize, U64),
    C_(MaximumOpenParentsPerCloneSession, U64),
    C_(MaximumParentObjectExtentsPerCloneRequest, U64),
    C_(MaximumRegionsPerGetExtentRegionsIteration, U64),
    C_(MaximumCommandSessions, U64),
    C_(MaximumOriginCopySessions, U64),
    C_(MaximumDataSessions, U64),
};
#undef P_
#undef C_

// The data-session mode tables of the capabilities and their flags, named
// "<table>.<flag>" as properties (e.g. "SupportDataSessionModesForStorageModeVariableBlock.SupportLowBWWrite").
using Modes = OSCMN_sDataSessionModesType;
// Offset of the whole mode table within the properties; the offset from F_ is added to it to reach
// one flag.
#define T_(table) \
    Named { #table, kCaps + offsetof(Caps, table), Kind::Bool }
#define F_(flag) \
    Named { #flag, offsetof(Modes, flag), Kind::Bool }
// The six tables here and the nine flags below combine into 54 dotted names, none of which has to
// be spelt out.
constexpr Named kModeTables[] = {
    T_(SupportDataSessionModesForStorageModeVariableBlock),
    T_(SupportDataSessionModesForStorageModeFixedBlock),
    T_(SupportDataSessionModesForStorageModeNoDedupe),
    T_(SupportTeamingDataSessionModesForStorageModeVariableBlock),
    T_(SupportTeamingDataSessionModesForStorageModeFixedBlock),
    T_(SupportTeamingDataSessionModesForStorageModeNoDedupe),
};
constexpr Named kModeFlags[] = {
    F_(SupportLowBWWrite),  F_(SupportHighBWWrite),           F_(SupportLowBWRead),
    F_(SupportHighBWRead),  F_(SupportRawWrite),              F_(SupportRawRead),
    F_(SupportCloneExtent), F_(SupportLowBWReadParentExtent), F_(SupportHighBWReadParentExtent),
};
#undef T_
#undef F_

// Where a "<table>.<flag>" name lies in the properties; false for any other name.
bool mode_flag_offset(const std::string& name, std::size_t* offset) {
    // The name is split at its first dot, and both parts must match in full. For
    // "SupportDataSessionModesForStorageModeNoDedupe.SupportRawRead" the result is the offset of
    // that table plus that of SupportRawRead inside it. A second dot falls into the flag part and
    // matches nothing.
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) return false;
    for (const Named& t : kModeTables)
        if (name.compare(0, dot, t.name) == 0 && std::strlen(t.name) == dot)
            for (const Named& f : kModeFlags)
                if (name.compare(dot + 1, std::string::npos, f.name) == 0) {
                    *offset = t.offset + f.offset;
                    return true;
                }
    return false;
}

void all_modes(OSCMN_sDataSessionModesType& m) {
    // The values go to the members by position, nine for the nine flags in kModeFlags. A flag
    // added to the end of the struct would stay false until a tenth value is added here.
    m = {true, true, true, true, true, true, true, true, true};
}

bool parse_u64(const std::string& text, std::uint64_t* out) {
    // strtoull accepts a leading minus and wraps the result, so "-1" would become
    // 18446744073709551615.
    if (text.empty() || text[0] == '-') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise fail a good number.
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is octal, 8.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // The end test refuses trailing text such as "64k", and errno refuses numbers that do not fit
    // in 64 bits. out is written only after both.
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    *out = v;
    return true;
}

}  // namespace

const char* port_name(Port port) {
    switch (port) {
        case Port::Command:
            return "command";
        case Port::Data:
            return "data";
        case Port::Any:
            return "any";
    }
    // Reached only for a value that no case names.
    return "any";
}

OSCMN_sServerPropertiesType default_properties(const MemberConfig& config) {
    // Zeroed first, so counts and flags that nothing below sets, such as NumObjectStores, start at
    // 0 or false.
    Props p{};
    set_counted(&p.SoftwareVersion.StringSize, p.SoftwareVersion.String, sizeof p.SoftwareVersion.String,
                "vederivi_sim 1.0");
    set_counted(&p.SerialNumber.StringSize, p.SerialNumber.String, sizeof p.SerialNumber.String,
                config.serial);
    set_counted(&p.ManagementAddress.StringSize, p.ManagementAddress.String,
                sizeof p.ManagementAddress.String, config.address);
    p.FreeCommandSessions = 64;
    p.FreeOriginCopySessions = 8;
    p.OriginCopySessionsLimit = 8;
    p.FreeDataSessions = 64;
    p.DataSessionsLimit = 64;
    p.FreeObjectStores = 1000;
    p.FreeDedupeStores = 1000;
    // 1 TiB, with half of it free. The shift needs a 64-bit operand, since it would overflow a
    // 32-bit int.
    p.DiskCapacity = std::uint64_t{1} << 40;
    p.DiskSpaceFree = std::uint64_t{1} << 39;
    p.CanClientCreateObjectStores = p.CanClientSetServerProperties = p.CanClientManageClientPermissions =
        true;

    Caps& c = p.ServerCapabilities;
    // Every feature offered: the version the session agrees decides what travels.
    for (const Named& n : kNamed)
        if (n.kind == Kind::Bool && n.offset >= kCaps) reinterpret_cast<std::uint8_t*>(&p)[n.offset] = 1;
    // Not a feature: checking is on only where the configuration names clients (the
    // flag lies past the capabilities, so the loop above set it).
    p.IsClientPermissionsCheckingEnabled = !config.clients.empty();
    // The mode tables are not in kNamed, so the loop above does not reach their flags.
    all_modes(c.SupportDataSessionModesForStorageModeVariableBlock);
    all_modes(c.SupportDataSessionModesForStorageModeFixedBlock);
    all_modes(c.SupportDataSessionModesForStorageModeNoDedupe);
    all_modes(c.SupportTeamingDataSessionModesForStorageModeVariableBlock);
    all_modes(c.SupportTeamingDataSessionModesForStorageModeFixedBlock);
    all_modes(c.SupportTeamingDataSessionModesForStorageModeNoDedupe);
    // Has to follow the loop, which set it to true: secure sessions are offered only where the
    // configuration gives a key length.
    c.SupportSecureSessionMode = config.secure.key_length != 0;
    // The floor to which handle_seek_parents raises smaller high-bandwidth requests; the
    // low-bandwidth pair below works the same way.
    c.MinimumHighBandwidthDataBufferSize = 65536;
    c.MaximumHighBandwidthDataBufferSize = OSCLT_HIGH_BW_DATA_BUFFER_DEFAULT_SIZE;
    c.MinimumLowBandwidthDataBufferSize = 65536;
    c.MaximumLowBandwidthDataBufferSize = OSCLT_LOW_BW_DATA_BUFFER_DEFAULT_SIZE;
    c.MinimumRawReadWriteNominalSectionSize = 1048576;
    c.MaximumRawReadWriteNominalSectionSize = OSCLT_RAW_READ_WRITE_NOMINAL_SECTION_SIZE_DEFAULT;
    c.MinimumRawReadWriteOverlappingSections = 1;
    c.MaximumRawReadWriteOverlappingSections = 4;
    // The version range comes from the configuration, so members can be set up to offer different
    // protocol versions.
    c.MinimumProtocolVersion = config.min_version;
    c.MaximumProtocolVersion = config.max_version;
    c.MaximumObjectStoresPerListIteration = 100;
    c.MaximumObjectsPerListIteration = 100;
    c.MaximumObjectsPerObjectStore = 1000000;
    c.MaximumJobsPerListIteration = 100;
    // Enforced by meta_too_big for creates and modifies, with the limit itself still allowed.
    c.MaximumMetadataSizePerObject = 1048576;
    c.MaximumMetadataSizePerListIteration = 4194304;
    c.MaximumDatabaseSizePerObjectStore = std::uint64_t{1} << 36;
    c.MaximumJobRetentionPeriod = 365;
    // Caps one page of both client listings, whatever array size the client sends.
    c.MaximumClientsPermissionsPerListIteration = 100;
    c.MaximumFixedChunkSize = 262144;
    // handle_open_parent compares the number of open parents with this; setting it to 0 lifts the
    // limit.
    c.MaximumOpenParentsPerCloneSession = 16;
    c.MaximumParentObjectExtentsPerCloneRequest = 256;
    c.MaximumRegionsPerGetExtentRegionsIteration = 256;
    c.MaximumCommandSessions = 64;
    c.MaximumOriginCopySessions = 8;
    c.MaximumDataSessions = 64;
    return p;
}

// Returns false for an unknown name or a value that does not suit the kind. No lock is taken here,
// while the handlers read and write the properties under the member's mutex, so a caller that
// changes a running member has to hold it.
bool set_property(OSCMN_sServerPropertiesType& properties, const std::string& name,
                  const std::string& value) {
    auto* base = reinterpret_cast<std::uint8_t*>(&properties);
    // A dotted name that matches no table and flag falls through to the loop below, where no name
    // has a dot, and so ends in false.
    if (std::size_t at = 0; mode_flag_offset(name, &at)) {
        // The value is checked before the write, so a refused one leaves the flag as it was.
        if (value != "true" && value != "1" && value != "false" && value != "0") return false;
        base[at] = value == "true" || value == "1" ? 1 : 0;
        return true;
    }
    for (const Named& n : kNamed) {
        if (name != n.name) continue;
        std::uint64_t v = 0;
        switch (n.kind) {
            case Kind::Str: {
                auto* s = reinterpret_cast<OSCMN_sStringType*>(base + n.offset);
                // The length and the text are set together, and the result of set_counted becomes
                // the result of this call.
                return set_counted(&s->StringSize, s->String, sizeof s->String, value);
            }
            case Kind::Bool:
                // Only these four spellings are taken, in lower case; "True" or "yes" is refused.
                // v starts at 0, so the false spellings need no branch of their own.
                if (value == "true" || value == "1")
                    v = 1;
                else if (value != "false" && value != "0")
                    return false;
                base[n.offset] = static_cast<std::uint8_t>(v);
                return true;
            case Kind::U32: {
                // Parsed as 64 bits and then bounded, so 4294967295 is taken and 4294967296 is
                // refused instead of being cut to 0.
                if (!parse_u64(value, &v) || v > 0xFFFFFFFFu) return false;
                const auto v32 = static_cast<std::uint32_t>(v);
                // Copied as bytes because base points to raw bytes and the field's type is known
                // only through the kind.
                std::memcpy(base + n.offset, &v32, 4);
                return true;
            }
            case Kind::U64:
                if (!parse_u64(value, &v)) return false;
                std::memcpy(base + n.offset, &v, 8);
                return true;
        }
    }
    return false;
}

namespace {
// Read in both directions by the two functions below, so kinds and names must each stay unique:
// with a duplicate the first entry would win and the way back would give another value.
constexpr std::pair<FaultKind, const char*> kFaultNames[] = {
    {FaultKind::Status, "status"},
    {FaultKind::DigestFlip, "digest"},
    {FaultKind::ExchangeId, "exchange"},
    {FaultKind::Protocol, "protocol"},
    {FaultKind::Version, "version"},
    {FaultKind::Opcode, "opcode"},
    {FaultKind::ResponseFlag, "response"},
    {FaultKind::FlagBits, "flags"},
    {FaultKind::StrayPayload, "payload"},
    {FaultKind::BodyCut, "cut"},
    {FaultKind::BodyGrow, "grow"},
    {FaultKind::ByteOverwrite, "byte"},
    {FaultKind::CloseBefore, "close-before"},
    {FaultKind::CloseInside, "close-inside"},
    {FaultKind::CloseAfter, "close-after"},
    {FaultKind::Delay, "delay"},
};
}  // namespace

const char* fault_name(FaultKind kind) {
    for (const auto& [k, n] : kFaultNames)
        if (k == kind) return n;
    // Not a name in the table, so fault_from_name does not turn it back into a kind.
    return "?";
}

bool fault_from_name(const std::string& name, FaultKind* kind) {
    // The match is exact and case-sensitive. kind is written only on a match, so after false the
    // caller still has its former value.
    for (const auto& [k, n] : kFaultNames)
        if (name == n) {
            *kind = k;
            return true;
        }
    return false;
}

}  // namespace vederivi_sim
