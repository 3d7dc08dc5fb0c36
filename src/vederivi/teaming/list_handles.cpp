// The check value (Magic) of plain and compound list handles: SHA-1 over a fixed constant
// and the handle's other fields, so that a continuation handle the caller altered, built
// or took from another list is refused before any appliance is asked.
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "teaming_private.hpp"

namespace {
// Computes, checks and refreshes the Magic of list handles, taking it from the first eight bytes
// of a SHA-1 digest. Each calculation starts with sha_start, feeds the handle's fields in a fixed
// byte layout and ends with sha_finish. A plain handle leaves its own Magic out of the hash, while
// a compound one takes in the stored Magic of each member entry, so the entries must be refreshed
// before the compound. Checks recompute and compare, updates recompute and store, and both stop at
// the first error.
constexpr const char* kSrc = "list_handles.cpp";

// Our two fixed constants: 21 bytes for plain handles, 25 for compound ones.
constexpr std::array<std::uint8_t, 21> kPlainConstant = {'v', 'e', 'd', 'e', 'r', 'i', 'v', 'i', '-', 'l', 'i',
                                                         's', 't', '-', 'h', 'a', 'n', 'd', 'l', 'e', '1'};
// Differs from the plain constant, so the two kinds of handle never start from the same input.
// Changing either one changes the Magics computed from it, and handles already given out then fail
// their check.
constexpr std::array<std::uint8_t, 25> kCompoundConstant = {'v', 'e', 'd', 'e', 'r', 'i', 'v', 'i', '-', 'c', 'o', 'm', 'p',
                                                            'o', 'u', 'n', 'd', '-', 'h', 'a', 'n', 'd', 'l', 'e', '1'};

// Lets the unique_ptr free the context on every way out, including the early error returns.
struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Sha = std::unique_ptr<EVP_MD_CTX, MdFree>;

// Writes v with its highest byte first, whatever the byte order of the host, and returns the
// position after the eight bytes. The value 0x0102 becomes six zero bytes, then 01 and 02. The
// caller must have eight bytes left at p.
std::uint8_t* put_be64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
    return p;
}

std::int32_t sha_start(const OSCLTTBL_sLogContextType* pLogContext, Sha& sha, const std::uint8_t* constant,
                       std::size_t size) {
    sha.reset(EVP_MD_CTX_new());
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr) != 1) {
        TEAM_LOG_ERROR(pLogContext, "Failed to initialise the hash.");
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (EVP_DigestUpdate(sha.get(), constant, size) != 1) {
        TEAM_LOG_ERROR(pLogContext, "Failed to update hash with k.");
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    return OSCLT_ERR_SUCCESS;
}

std::int32_t sha_finish(const OSCLTTBL_sLogContextType* pLogContext, Sha& sha, std::uint64_t* pMagic) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // SHA-1 gives 20 bytes; with fewer than eight the loop below would read unset bytes of digest.
    // A finalised context takes no more data, so this has to be the last step.
    if (EVP_DigestFinal_ex(sha.get(), digest, &size) != 1 || size < 8) {
        TEAM_LOG_ERROR(pLogContext, "Failed to finalise List Handle hash.");
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    std::uint64_t magic = 0;
    // Only the first eight bytes count, the first one as the highest: 00 00 00 00 00 00 01 02
    // gives 258.
    for (int i = 0; i < 8; ++i) magic = magic << 8 | digest[i];
    *pMagic = magic;
    return OSCLT_ERR_SUCCESS;
}
}  // namespace

std::int32_t osCltTeamCmdPrv_ShaUpdateListHandle(const OSCLTTBL_sLogContextType* pLogContext,
                                                 const OSCMN_sListHandleType* pListHandle, bool includeMagic,
                                                 EVP_MD_CTX* pShaContext) {
    // Room for the longest form: 8 bytes of Magic, 1 of order flag, 8 of WaypointId and 16 of UUID
    // make 33. Without Magic it is 25 bytes. A further field needs a larger array.
    std::uint8_t bytes[33];
    std::uint8_t* p = bytes;
    // Magic goes in only when the entry is hashed as part of a compound handle; for the entry's
    // own Magic it is the result and cannot be an input.
    if (includeMagic) p = put_be64(p, pListHandle->Magic);
    *p++ = pListHandle->OrderByUUID ? 1 : 0;
    p = put_be64(p, pListHandle->WaypointId);
    std::memcpy(p, pListHandle->WaypointUUID.UUID, 16);
    p += 16;
    if (EVP_DigestUpdate(pShaContext, bytes, static_cast<std::size_t>(p - bytes)) != 1) {
        TEAM_LOG_ERROR(pLogContext, "Failed to update SHA1 for a List Handle.");
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTeamCmdPrv_CalcListHandleMagic(const OSCLTTBL_sLogContextType* pLogContext,
                                                 const OSCMN_sListHandleType* pListHandle, std::uint64_t* pMagic) {
    Sha sha;
    std::int32_t rc = sha_start(pLogContext, sha, kPlainConstant.data(), kPlainConstant.size());
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    rc = osCltTeamCmdPrv_ShaUpdateListHandle(pLogContext, pListHandle, false, sha.get());
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(pLogContext, "osCltTeamCmdPrv_ShaUpdateListHandle returned error %d.", rc);
        return TEAM_FAIL(pLogContext, rc);
    }
    return sha_finish(pLogContext, sha, pMagic);
}

std::int32_t osCltTeamCmdPrv_CalcCompoundListHandleMagic(const OSCLTTBL_sLogContextType* pLogContext,
                                                         const OSCLT_sCompoundListHandleType* pCompoundListHandle,
                                                         std::uint64_t* pMagic) {
    Sha sha;
    std::int32_t rc = sha_start(pLogContext, sha, kCompoundConstant.data(), kCompoundConstant.size());
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // One flag byte and eight bytes of mask fill head exactly. The compound's own Magic is not
    // hashed.
    std::uint8_t head[9];
    head[0] = pCompoundListHandle->IsTeamed ? 1 : 0;
    put_be64(head + 1, pCompoundListHandle->TeamMemberBitMask);
    if (EVP_DigestUpdate(sha.get(), head, sizeof head) != 1) {
        TEAM_LOG_ERROR(pLogContext, "Failed to update SHA1 for initial fields of Compound List Handle.");
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Every slot is hashed in index order, also those outside TeamMemberBitMask, so swapping two
    // different entries or touching an idle one changes the input.
    for (std::uint32_t i = 0; i < osclt_team::kMembers; ++i) {
        rc = osCltTeamCmdPrv_ShaUpdateListHandle(pLogContext, &pCompoundListHandle->TeamMemberListHandles[i], true,
                                                 sha.get());
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(pLogContext, "osCltTeamCmdPrv_ShaUpdateListHandle returned error %d for team member %u.", rc,
                           i);
            return TEAM_FAIL(pLogContext, rc);
        }
    }
    return sha_finish(pLogContext, sha, pMagic);
}

std::int32_t osCltTeamCmdPrv_CheckListHandleMagic(const OSCLTTBL_sLogContextType* pLogContext,
                                                  const OSCMN_sListHandleType* pListHandle) {
    std::uint64_t magic = 0;
    const std::int32_t rc = osCltTeamCmdPrv_CalcListHandleMagic(pLogContext, pListHandle, &magic);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(pLogContext, "osCltTeamCmdPrv_CalcListHandleMagic returned error %d.", rc);
        return TEAM_FAIL(pLogContext, rc);
    }
    if (magic != pListHandle->Magic) {
        TEAM_LOG_ERROR(pLogContext, "Expected List Handle to contain Magic=%lu but it actually contains %lu.",
                       static_cast<unsigned long>(magic), static_cast<unsigned long>(pListHandle->Magic));
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INVALID_LIST_HANDLE);
    }
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTeamCmdPrv_UpdateListHandleMagic(const OSCLTTBL_sLogContextType* pLogContext,
                                                   OSCMN_sListHandleType* pListHandle) {
    std::uint64_t magic = 0;
    const std::int32_t rc = osCltTeamCmdPrv_CalcListHandleMagic(pLogContext, pListHandle, &magic);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(pLogContext, "osCltTeamCmdPrv_CalcListHandleMagic returned error %d.", rc);
        return TEAM_FAIL(pLogContext, rc);
    }
    // Written only after the hash succeeded, so on error the old Magic stays. A later change to
    // OrderByUUID, WaypointId or WaypointUUID makes it stale and calls for another update.
    pListHandle->Magic = magic;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTeamCmdPrv_CheckCompoundAndAllListHandleMagics(
    const OSCLTTBL_sLogContextType* pLogContext, const OSCLT_sCompoundListHandleType* pCompoundListHandle) {
    // The entries are checked on their own because the compound hash below takes their stored
    // Magic as it stands and does not show whether it fits the entry.
    for (std::uint32_t i = 0; i < osclt_team::kMembers; ++i) {
        const std::int32_t rc =
            osCltTeamCmdPrv_CheckListHandleMagic(pLogContext, &pCompoundListHandle->TeamMemberListHandles[i]);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(pLogContext, "osCltTeamCmdPrv_CheckListHandleMagic returned error %d for team member %u.", rc,
                           i);
            return TEAM_FAIL(pLogContext, rc);
        }
    }
    std::uint64_t magic = 0;
    const std::int32_t rc = osCltTeamCmdPrv_CalcCompoundListHandleMagic(pLogContext, pCompoundListHandle, &magic);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(pLogContext, "osCltTeamCmdPrv_CalcCompoundListHandleMagic returned error %d.", rc);
        return TEAM_FAIL(pLogContext, rc);
    }
    if (magic != pCompoundListHandle->Magic) {
        TEAM_LOG_ERROR(pLogContext, "Expected Compound List Handle to contain Magic=%lu but it actually contains %lu.",
                       static_cast<unsigned long>(magic), static_cast<unsigned long>(pCompoundListHandle->Magic));
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INVALID_LIST_HANDLE);
    }
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTeamCmdPrv_UpdateCompoundAndAllListHandleMagics(const OSCLTTBL_sLogContextType* pLogContext,
                                                                  OSCLT_sCompoundListHandleType* pCompoundListHandle) {
    // The order matters: the compound hash includes each entry's Magic, so computing it before
    // this loop would store a value that the next check refuses. A failure midway leaves earlier
    // entries with new Magics and the compound with its old one, so the handle must then be
    // dropped.
    for (std::uint32_t i = 0; i < osclt_team::kMembers; ++i) {
        const std::int32_t rc =
            osCltTeamCmdPrv_UpdateListHandleMagic(pLogContext, &pCompoundListHandle->TeamMemberListHandles[i]);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(pLogContext, "osCltTeamCmdPrv_UpdateListHandleMagic returned error %d for team member %d.", rc,
                           static_cast<int>(i));
            return TEAM_FAIL(pLogContext, rc);
        }
    }
    std::uint64_t magic = 0;
    const std::int32_t rc = osCltTeamCmdPrv_CalcCompoundListHandleMagic(pLogContext, pCompoundListHandle, &magic);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(pLogContext, "osCltTeamCmdPrv_CalcCompoundListHandleMagic returned error %d.", rc);
        return TEAM_FAIL(pLogContext, rc);
    }
    pCompoundListHandle->Magic = magic;
    return OSCLT_ERR_SUCCESS;
}
