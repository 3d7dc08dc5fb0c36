// The kind table. A new kind of store is a row here, its adapter and, when its device
// file has keys of its own, a configuration step.
#include "ktpd/datastore/ds_store_kinds.hpp"

#include <cstring>
#include <iterator>
#include <utility>

#include "ktpd/datastore/ds_disk.hpp"
#include "ktpd/datastore/ds_dedup.hpp"
#include "ktpd/datastore/ds_vederivi.hpp"

namespace {

// The administration commands of each kind.
constexpr const char* kDiskAdmin[] = {"INIT", "STATUS", "DIR", "LIST", "DELETE", "DU",
                                      "DF",   "MOUNT",  "UNMOUNT", "UMOUNT", nullptr};
constexpr const char* kDedupAdmin[] = {"INIT", "STATUS", "DIR", "LIST", "DELETE", "DU", "DF", nullptr};
constexpr const char* kVederiviAdmin[] = {"STATUS", "DIR", "LIST", "DELETE", "DU", "DF", nullptr};

// The adapters are installed at start-up (the disk store's is always there); the rest
// of each row is fixed.
DsStoreKind g_kinds[] = {
    // eBackend, device_word, configure, remote_scheme, remote_step,
    // local_files, local_media, padding_setting, no_padding, dedup, start_time_after_open, adapter,
    // admin_commands, admin_label
    {DISK, nullptr, nullptr, nullptr, nullptr, true, true, true, 0, false, false, ds_disk_adapter(), kDiskAdmin,
     "DISK"},
    {DEDUP, "dedup", ds_configure_dedup, "", ds_remote_dedup, false, true, false, 0, true, false, nullptr, kDedupAdmin,
     "DeDup/DeDup2"},
    {DEDUP2, "dedup2", ds_configure_dedup2, "", ds_remote_dedup2, false, true, false, 0, true, true, nullptr,
     kDedupAdmin, "DeDup/DeDup2"},
    {VI_VEDERIVI_STORE, "vederivi_store", ds_configure_vederivi, "VI://", ds_remote_vederivi, false, false, false, 1,
     false, false, nullptr, kVederiviAdmin, "VOZ VezevIriv"},
};

// A channel whose value no row has: no adapter, so each operation says so.
const DsStoreKind kUnknown = {UNKNOWN, nullptr, nullptr, nullptr, nullptr, false, true, false, 0,
                              false,   false,   nullptr, nullptr, nullptr};

DsStoreKind* find(int eBackend) {
    for (DsStoreKind& k : g_kinds)
        if (k.eBackend == eBackend) return &k;
    return nullptr;
}

}  // namespace

std::span<const DsStoreKind> ds_store_kinds() { return g_kinds; }

const DsStoreKind& ds_store_kind_of(const DSInfoStruct* ch) {
    if (ch == nullptr) return g_kinds[0];
    const DsStoreKind* k = find(ch->eBackend);
    return k != nullptr ? *k : kUnknown;
}

const DsStoreKind* ds_store_kind_by_word(const char* word) {
    for (const DsStoreKind& k : g_kinds)
        if (k.device_word != nullptr && word != nullptr && std::strcmp(k.device_word, word) == 0) return &k;
    return nullptr;
}

const DsStoreKind* ds_store_kind_by_backend(int eBackend) { return find(eBackend); }

DsBackendAdapter* ds_set_backend_adapter(int eBackend, DsBackendAdapter* adapter) {
    DsStoreKind* k = find(eBackend);
    return k != nullptr ? std::exchange(k->adapter, adapter) : nullptr;
}

void ds_install_dedup_backends() {
    ds_set_backend_adapter(DEDUP, ds_dedup_thrift_adapter());
    ds_set_backend_adapter(DEDUP2, ds_dedup_rest_adapter());
    ds_set_dedup_init_calls(ds_dedup_real_init_calls());
    ds_set_afh_calls(ds_dedup_real_afh_calls());
}

void ds_install_vederivi_backend() { ds_set_backend_adapter(VI_VEDERIVI_STORE, ds_vederivi_adapter()); }
