// Finding and keeping targets: the socket's target list, the device scan and probe, the
// identity check after a connect, the port locks and the process-wide target cache.
#include <fcntl.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vaze/vaze_link.hpp"

namespace {

// Builds the socket's linked list of targets, each with its own list of ports, by opening
// candidate device files and asking each one which targets answer behind it. A scan first loads
// the process-wide cache into a private socket, then locks, probes and unlocks one device at a
// time, and finally rewrites the cache from the new list. A device whose path is already on the
// lock list is not opened again; its details are copied from the cache instead. The lock list and
// the cache buffer are shared by all sockets of the process and have one mutex each, while target
// lists belong to their socket and are walked without a lock.
constexpr const char* kDevDir = "/dev";
constexpr const char* kDevName = "sg";
// Size of the discovery buffers in both the probe and the identity check; they sit on the stack
// and are zeroed before use.
constexpr int kDiscoveryBytes = 1000;
// 0x800000 is 8 MiB. A counted size equal to the limit is refused as well, since the test in
// vaze_lib_cache_write is >=.
constexpr std::uint32_t kCacheLimit = 0x800000;

// One device path in use by this process. The node owns p_name, a strdup copy, so the entry does
// not depend on the port that created it. Paths are compared as text, so two different names for
// one device count as two locks.
struct PortLockNode {
    PortLockNode* p_next;
    char* p_name;
};

pthread_mutex_t vaze_lib_portlock_mutex = PTHREAD_MUTEX_INITIALIZER;
PortLockNode* p_vaze_lib_portlock_list = nullptr;

pthread_mutex_t vaze_lib_cache_mutex = PTHREAD_MUTEX_INITIALIZER;
// Valid only together with vaze_lib_cache_size_bytes and only under vaze_lib_cache_mutex. Null
// means nothing can be read, and it also switches put_byte to counting without storing.
std::uint8_t* p_vaze_lib_cache_buffer = nullptr;
std::uint32_t vaze_lib_cache_size_bytes = 0;

// Result of one probed device, kept so that a scan without targets can report every recorded
// failure at its end.
struct error_log_t {
    vdvsock_error_t error;
    char device_path[32];
};

const char* code_text(vdvsock_error_t code, char (&buffer)[100]) {
    return vederivi_error_text(code, buffer, sizeof buffer);
}

}  // namespace

// ---------------------------------------------------------------------------
// Target list
// ---------------------------------------------------------------------------
void vaze_lib_vdvsock_init(VDVSOCK* p) { std::memset(static_cast<void*>(p), 0, sizeof *p); }

// Returns a port owned by the caller, or null. calloc leaves the fields not set here at zero, next
// included, so the port can be linked or destroyed straight away. A null path is stored as an
// empty string, which keeps device usable in the strcmp calls elsewhere.
vederivi_fcp_port* vaze_lib_create_port(VDVSOCK* s, const char* path, std::uint32_t hba, std::uint32_t bus,
                                        std::uint32_t lun) {
    auto* port = static_cast<vederivi_fcp_port*>(std::calloc(1, sizeof(vederivi_fcp_port)));
    if (port == nullptr) {
        s->error = 0x8010;
        vdvlog(s, 1, "%s: malloc failed\n", __func__);
        return nullptr;
    }
    port->device = strdup(path != nullptr ? path : "");
    if (port->device == nullptr) {
        vdvlog(s, 1, "%s: strdup failed\n", __func__);
        std::free(port);
        return nullptr;
    }
    port->win32_hba = hba;
    port->win32_bus = bus;
    port->win32_lun = lun;
    return port;
}

// Releases one port and its path, and accepts null. It does not unlink the port, so the caller
// must have taken it off its list or be discarding the whole list.
void vaze_lib_destroy_port(VDVSOCK*, vederivi_fcp_port* port) {
    if (port == nullptr) return;
    std::free(port->device);
    std::free(port);
}

// Creates a port and pushes it at the head of target->ports, so the newest port comes first. There
// is no check for duplicates. The function returns nothing; read_targets looks at s->error
// afterwards to see whether it worked.
void vaze_lib_add_port(VDVSOCK* s, vederivi_fcp_target* target, const char* sg_dev, std::uint32_t hba,
                       std::uint32_t bus, std::uint32_t lun, std::uint8_t lun8, std::uint8_t vdvN, std::uint64_t wwnn,
                       std::uint64_t wwpn, std::uint8_t spdt, std::uint16_t round_trip_us) {
    vederivi_fcp_port* port = vaze_lib_create_port(s, sg_dev, hba, bus, lun);
    if (port == nullptr) {
        vdvlog(s, 1, "%s: port vaze_lib_create_port failed\n", __func__);
        return;
    }
    port->lun8 = lun8;
    port->vdvN = vdvN;
    port->wwnn = wwnn;
    port->wwpn = wwpn;
    port->scsi_peripheral_device_type = spdt;
    port->round_trip_us = round_trip_us;
    port->next = target->ports;
    target->ports = port;
    vdvlog(s, 4, "%s: Adding %s to Target %s\n", __func__, sg_dev, vaze_lib_escape(target->identifier).c_str());
}

// Pushes a new target at the head of s->targets without looking for an existing one with the same
// identifier. Callers that need one target per identifier go through vaze_lib_add_target_port. The
// socket owns the result, and a null alias becomes an empty string.
vederivi_fcp_target* vaze_lib_discovery_add_target(VDVSOCK* s, std::uint8_t supported_protocols,
                                                   const char* identifier, const char* alias) {
    vdvlog(s, 4, "VaZE:%s (identifier=%s)\n", __func__, vaze_lib_escape(identifier).c_str());
    auto* t = static_cast<vederivi_fcp_target*>(std::calloc(1, sizeof(vederivi_fcp_target)));
    if (t == nullptr) {
        s->error = 0x800F;
        vdvlog(s, 1, "VaZE:%s: malloc() failed\n", __func__);
        return nullptr;
    }
    vaze_lib_strncpy(t->identifier, identifier, sizeof t->identifier);
    vaze_lib_strncpy(t->alias, alias != nullptr ? alias : "", sizeof t->alias);
    t->supported_protocols = supported_protocols;
    t->next = s->targets;
    s->targets = t;
    return t;
}

// Finds by exact, case-sensitive identifier and overwrites s->error either way: 0 on a hit, 0x8004
// on a miss. Save the error first if an earlier code still matters. A null identifier matches
// nothing.
vederivi_fcp_target* vaze_lib_find_target(VDVSOCK* s, const char* identifier) {
    for (vederivi_fcp_target* t = s->targets; t != nullptr; t = t->next) {
        if (identifier != nullptr && std::strcmp(t->identifier, identifier) == 0) {
            s->error = 0;
            return t;
        }
    }
    s->error = 0x8004;
    return nullptr;
}

// An identifier match wins over any alias. Only when there is none are the aliases searched, and
// the whole list is walked even after a hit, because a second target with the same alias must give
// 0x8008 and null, not an arbitrary choice between the two.
vederivi_fcp_target* vaze_lib_find_target_or_alias(VDVSOCK* s) {
    if (vederivi_fcp_target* t = vaze_lib_find_target(s, s->identifier)) return t;
    vederivi_fcp_target* found = nullptr;
    for (vederivi_fcp_target* t = s->targets; t != nullptr; t = t->next) {
        if (std::strcmp(t->alias, s->identifier) != 0) continue;
        if (found != nullptr) {
            vdvlog(s, 1, "%s: Alias %s is not unique\n", __func__, vaze_lib_escape(s->identifier).c_str());
            s->error = 0x8008;
            return nullptr;
        }
        found = t;
    }
    s->error = found != nullptr ? 0 : 0x8004;
    return found;
}

// Files a port under the target with this identifier, creating the target if needed. For an
// existing target the alias and protocols passed in are ignored, so the first report decides them.
// The address numbers come from s->drv, which vaze_lib_discovery fills before probing.
void vaze_lib_add_target_port(VDVSOCK* s, const char* id, const char* alias, std::uint8_t supported_protocols,
                              std::uint8_t lun8, const char* dev_sg, std::uint8_t vdvN, std::uint64_t wwnn,
                              std::uint64_t wwpn, std::uint8_t inq_byte_0, std::uint16_t round_trip_us) {
    vederivi_fcp_target* t = vaze_lib_find_target(s, id);
    if (t == nullptr) {
        // The failed lookup has just set 0x8004. A missing target is the normal case here, so that
        // code must not remain as the result of the probe.
        s->error = 0;
        t = vaze_lib_discovery_add_target(s, supported_protocols, id, alias);
        if (t == nullptr) return;
    }
    // The mask keeps the low five bits of the inquiry byte, the device type: 0x23 is stored as 3.
    // A type that was already masked, as scavenge passes it, is unchanged.
    vaze_lib_add_port(s, t, dev_sg, static_cast<std::uint32_t>(s->drv.card_id),
                      static_cast<std::uint32_t>(s->drv.bus_addr), static_cast<std::uint32_t>(s->drv.lun), lun8,
                      vdvN, wwnn, wwpn, static_cast<std::uint8_t>(inq_byte_0 & 0x1F), round_trip_us);
}

// Frees the target with its ports but leaves it linked. Calling it for a single target needs an
// unlink first, or s->targets would keep a dangling pointer.
void vaze_lib_free_target(VDVSOCK* s, vederivi_fcp_target* t) {
    for (vederivi_fcp_port* p = t->ports; p != nullptr;) {
        vederivi_fcp_port* next = p->next;
        vaze_lib_destroy_port(s, p);
        p = next;
    }
    std::free(t);
}

void vaze_lib_delete_targets(VDVSOCK* s) {
    // current_target points into the list about to be freed, so it is cleared first. Ports and
    // targets obtained from this socket earlier are invalid after this call.
    s->current_target = nullptr;
    for (vederivi_fcp_target* t = s->targets; t != nullptr;) {
        // The link is read before the node that holds it is freed.
        vederivi_fcp_target* next = t->next;
        vaze_lib_free_target(s, t);
        t = next;
    }
    s->targets = nullptr;
}

// Adds a target without ports, bypassing discovery. Calling it twice with one identifier gives two
// entries, of which vaze_lib_find_target returns the later one.
void vaze_lib_test_add_target(VDVSOCK* s, const char* identifier, const char* alias) {
    if (s == nullptr) return;
    if (identifier == nullptr) {
        vdvlog(s, 1, "%s: Identifier can not be NULL\n", __func__);
        return;
    }
    vaze_lib_discovery_add_target(s, 3, identifier, alias);
}

// The vector holds borrowed pointers in list order, newest port first. They stay valid only until
// the target's ports are freed. A null target gives an empty vector.
std::vector<const vederivi_fcp_port*> vaze_lib_ports_of(const vederivi_fcp_target* target) {
    std::vector<const vederivi_fcp_port*> out;
    for (const vederivi_fcp_port* p = target != nullptr ? target->ports : nullptr; p != nullptr; p = p->next)
        out.push_back(p);
    return out;
}

// Text that does not fit is cut and still terminated by snprintf. The port itself must not be
// null.
void vaze_lib_port_info_text(const vederivi_fcp_port* p, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    std::snprintf(buffer, size, "Linux:%-12s LUN8:%03u VdvN:%u WWNN:%016lX WWPN:%016lX RoundTrip:%uuS", p->device,
                  p->lun8, p->vdvN, static_cast<unsigned long>(p->wwnn), static_cast<unsigned long>(p->wwpn),
                  p->round_trip_us);
}

// Logs only, and leaves s->error alone. It looks at the time in s->drv, so it has to follow the
// operation it judges before another one replaces that value. The comparison is strict: with a
// limit of 0, as used on failure paths, any non-zero time is logged.
void vaze_lib_timecheck(VDVSOCK* s, std::uint32_t warn_limit_uS, const char* warn_message) {
    if (warn_message != nullptr && s->drv.time_taken_us > warn_limit_uS)
        vdvlog(s, 2, "%s: %s max-expected=%uuS, actual=%uuS\n", __func__, warn_message, warn_limit_uS,
               s->drv.time_taken_us);
}

// ---------------------------------------------------------------------------
// Port locks
// ---------------------------------------------------------------------------
bool vaze_lib_portlock_thread_unlock(VDVSOCK* s, vederivi_fcp_port* port) {
    if (pthread_mutex_lock(&vaze_lib_portlock_mutex) != 0) {
        vdvlog(s, 1, "%s: mutex lock failed\n", __func__);
        s->error = 0x800B;
        return false;
    }
    // Walking the address of each link lets the first node be removed like any other, without a
    // special case for the list head.
    for (PortLockNode** pp = &p_vaze_lib_portlock_list; *pp != nullptr; pp = &(*pp)->p_next) {
        if (std::strcmp((*pp)->p_name, port->device) == 0) {
            PortLockNode* n = *pp;
            *pp = n->p_next;
            vdvlog(s, 4, "%s: Removing %s from lock list\n", __func__, n->p_name);
            std::free(n->p_name);
            std::free(n);
            break;
        }
    }
    pthread_mutex_unlock(&vaze_lib_portlock_mutex);
    return true;
}

// Claims a device in up to three stages: the path goes on the process list, the device file is
// opened, and if process_lock is set a write lock is placed on the file. A failed stage undoes the
// earlier ones, so false leaves neither a list entry nor an open device from this call. Error
// 0x800B stands for a path already listed, a failed mutex or lack of memory; open failures start
// at 0x8500 and file lock failures at 0x8600.
bool vaze_lib_portlock_open(VDVSOCK* s, vederivi_fcp_port* port, bool process_lock) {
    if (pthread_mutex_lock(&vaze_lib_portlock_mutex) != 0) {
        vdvlog(s, 1, "%s: mutex lock failed\n", __func__);
        s->error = 0x800B;
        return false;
    }
    // The search ends with tail at the last link, so the new node can be appended without a second
    // walk. The mutex is held from the search to the append; otherwise two threads could both find
    // the path free.
    PortLockNode** tail = &p_vaze_lib_portlock_list;
    for (; *tail != nullptr; tail = &(*tail)->p_next) {
        if (std::strcmp((*tail)->p_name, port->device) == 0) {
            vdvlog(s, 4, "%s: %s is already threadlocked\n", __func__, port->device);
            s->error = 0x800B;
            pthread_mutex_unlock(&vaze_lib_portlock_mutex);
            return false;
        }
    }
    auto* node = static_cast<PortLockNode*>(std::calloc(1, sizeof(PortLockNode)));
    // The name is copied only if the node exists, so a null name covers both allocation failures,
    // and freeing a null node below is harmless.
    char* name = node != nullptr ? strdup(port->device) : nullptr;
    if (name == nullptr) {
        std::free(node);
        s->error = 0x800B;
        pthread_mutex_unlock(&vaze_lib_portlock_mutex);
        return false;
    }
    node->p_name = name;
    *tail = node;
    vdvlog(s, 4, "%s: Adding %s to lock list\n", __func__, port->device);
    s->error = 0;
    // The mutex is released before the open, so a slow device does not hold up threads working on
    // others. The list entry already keeps other callers of this function away from the same path.
    pthread_mutex_unlock(&vaze_lib_portlock_mutex);

    if (vaze_lib_scsi_open_devicefile(s, port->device) != 0) {
        s->error = static_cast<vdvsock_error_t>(0x8500 + s->drv.driver_status);
        vdvlog(s, 4, "%s: Failed open of '%s' because vaze_scsi_open_devicefile failed error: 0x%04x\n", __func__,
               port->device, s->error);
        // The cleanup call can write its own code to s->error if its mutex fails, so the reason
        // for the open failure is put back afterwards.
        const vdvsock_error_t keep = s->error;
        vaze_lib_portlock_thread_unlock(s, port);
        s->error = keep;
        return false;
    }
    // Without process_lock the device is reserved only within this process, which is what a scan
    // asks for.
    if (!process_lock) return true;
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    // Start 0 with length 0 covers the whole file. Classic POSIX record locks do not conflict
    // within one process, which is why the name list is needed as well.
    lk.l_len = 0;
    if (vaze_platform().set_lock(s->drv.fd, &lk) == 0) {
        s->error = 0;
        return true;
    }
    // errno is copied at once because the logging call may change it.
    const int e = errno;
    vdvlog(s, 4, "%s: %s is locked by some other process\n", __func__, port->device);
    // The low byte of errno is added to the base: EAGAIN, 11 on Linux, gives 0x860B.
    s->error = static_cast<vdvsock_error_t>(0x8600 + (e & 0xFF));
    const vdvsock_error_t keep = s->error;
    // Close before giving up the list entry. In the opposite order another thread could claim and
    // open the path while this socket still holds it.
    vaze_lib_scsi_close_device(s);
    vaze_lib_portlock_thread_unlock(s, port);
    s->error = keep;
    return false;
}

// Skips the close when neither a descriptor nor an extended driver is present, but takes the path
// off the list in every case. The list entry goes last, so the path becomes free only after the
// device is closed.
bool vaze_lib_portlock_close(VDVSOCK* s, vederivi_fcp_port* port) {
    if (s->drv.fd >= 0 || s->drv.extended_driver_status != nullptr) vaze_lib_scsi_close_device(s);
    return vaze_lib_portlock_thread_unlock(s, port);
}

// ---------------------------------------------------------------------------
// Identity check
// ---------------------------------------------------------------------------
bool vaze_lib_verify_id(VDVSOCK* s) {
    std::uint8_t buf[kDiscoveryBytes] = {};
    const int n = vaze_lib_do_vederivi_discovery(s, 0, buf, kDiscoveryBytes);
    bool ok = false;
    const vederivi_fcp_target* t = s->current_target;
    const vederivi_fcp_port* port = t != nullptr ? t->current_port : nullptr;
    bool decided = false;
    if (n > 2 && port != nullptr) {
        for (const VazeDiscoveryRecord& r : vaze_lib_read_discovery_records(buf, n)) {
            if (r.vdvN != port->vdvN) continue;
            decided = true;
            ok = std::strcmp(r.identifier, t->identifier) == 0 || std::strcmp(r.alias, t->identifier) == 0;
            if (!ok)
                vdvlog(s, 2, "%s: Identifier mismatch: Expected connect to %s but actually connected to ID:%s ALIAS:%s\n",
                       __func__, vaze_lib_escape(t->identifier).c_str(), vaze_lib_escape(r.identifier).c_str(),
                       vaze_lib_escape(r.alias).c_str());
            break;
        }
    }
    if (!decided) vdvlog(s, 2, "%s: Discovery failed or VdvN not found in discovery data: nbytes=%d", __func__, n);
    vdvlog(s, 4 | VDVLOG_RETURN, "%s(%s)\n", __func__, ok ? "true" : "false");
    return ok;
}

// ---------------------------------------------------------------------------
// Device scan and probe
// ---------------------------------------------------------------------------
namespace {

// Stands in for a probe when the device could not be reserved. It copies the first cached port
// with this path into the socket's list and stops there. On a hit the lookup inside
// vaze_lib_add_target_port replaces the 0x800B left by the lock; without a hit that code stays as
// the device's result. A null cache is treated as empty.
void scavenge(VDVSOCK* s, VDVSOCK* cache, const char* device) {
    vdvlog(s, 4 | VDVLOG_ENTRY, "%s (%s)\n", "vaze_lib_vdvsock_scavenge", device);
    for (vederivi_fcp_target* t = cache != nullptr ? cache->targets : nullptr; t != nullptr; t = t->next) {
        for (vederivi_fcp_port* p = t->ports; p != nullptr; p = p->next) {
            if (std::strcmp(p->device, device) != 0) continue;
            vaze_lib_add_target_port(s, t->identifier, t->alias, t->supported_protocols, p->lun8, device, p->vdvN,
                                     p->wwnn, p->wwpn, p->scsi_peripheral_device_type, p->round_trip_us);
            vdvlog(s, 3 | VDVLOG_RETURN, "ERROR:%s: Recovered info for device: %s\n", "vaze_lib_vdvsock_scavenge",
                   device);
            return;
        }
    }
    vdvlog(s, 3 | VDVLOG_RETURN, "ERROR:%s: Nothing found in cache for device: %s\n", "vaze_lib_vdvsock_scavenge",
           device);
}

// Only warns: a device with another type in the low five bits is still probed to the end.
void peripheral_warning(VDVSOCK* s, const char* device, int page, std::uint8_t byte0) {
    if ((byte0 & 0x1F) != 3)
        vdvlog(s, 2, "%s:non-AIX:Wrong peripheral device type for device:%s page 0x%x: expected %d, got %d\n",
               "vaze_lib_discovery", device, page, 3, byte0 & 0x1F);
}

// Steps of one probe on an open device; returns when the device is done with.
void probe_open_device(VDVSOCK* s, const char* device) {
    // Starts at the largest value so the first measured time always replaces it or equals it.
    std::uint32_t best = 0xFFFFFFFFu;
    // Up to three attempts, keeping the shortest time, because one slow answer says little about
    // the link. Times of 900 and then 250 end the loop after two rounds with 250, while 900, 700
    // and 800 use all three and keep 700. One failed attempt abandons the device.
    for (int i = 0; i < 3; ++i) {
        if (vaze_lib_do_TUR(s) != 0) {
            vdvlog(s, 3, "%s: do_TUR failed\n", "vaze_lib_discovery");
            s->error = static_cast<vdvsock_error_t>(0x8500 + s->drv.driver_status);
            return;
        }
        vaze_lib_timecheck(s, 100000, "vaze_lib_do_discovery:TUR took longer than expected.");
        if (s->drv.time_taken_us < best) best = s->drv.time_taken_us;
        if (best <= 300) break;
    }
    // The port stores 16 bits, so the time is capped before the cast: 70000 becomes 65535, where a
    // plain cast would give 4464.
    const std::uint16_t round_trip = static_cast<std::uint16_t>(best > 0xFFFF ? 0xFFFF : best);

    std::uint8_t inq[255] = {};
    vaze_lib_scsi_set_timeout(s, 60000);
    const int n0 = vaze_lib_scsi_evpd_inquiry(s, 0, 0, inq, 255);
    if (n0 < 0) {
        vdvlog(s, 1, "%s: vaze_scsi_inquiry failed to get normal inquiry data\n", "vaze_lib_discovery");
        s->error = static_cast<vdvsock_error_t>(0x8500 + s->drv.driver_status);
        vaze_lib_timecheck(s, 0, "vaze_lib_do_discovery:Inquiry00 time to fail. ");
        return;
    }
    // The comparisons below read up to byte 35 (offset 32 plus 4), so a shorter answer cannot be
    // judged. This return and the mismatches after it do not set s->error; the device is passed
    // over.
    if (n0 < 36) {
        vdvlog(s, 1, "%s: vaze_scsi_inquiry got < 36 bytes of inquiry data\n", "vaze_lib_discovery");
        return;
    }
    if (std::memcmp(inq + 8, "VOZ     ", 8) != 0) {
        vdvlog(s, 4, "%s: Non VOZ inquiry data\n", "vaze_lib_discovery");
        return;
    }
    // Vendor, product and revision are fixed-width fields padded with spaces and not terminated,
    // hence memcmp with the padding spelled out in the literals.
    if (std::memcmp(inq + 16, "VezevIriv VaZE  ", 16) != 0 && std::memcmp(inq + 16, "Z2UDU Vederivi  ", 16) != 0) {
        vdvlog(s, 4, "%s: Non VaZE inquiry data\n", "vaze_lib_discovery");
        return;
    }
    if (std::memcmp(inq + 32, "VDV1", 4) != 0) {
        vdvlog(s, 4, "%s: Not VDV1 Inquiry data\n", "vaze_lib_discovery");
        return;
    }
    peripheral_warning(s, device, 0, inq[0]);

    std::uint8_t page83[255] = {};
    vaze_lib_scsi_set_timeout(s, 60000);
    const int n83 = vaze_lib_scsi_evpd_inquiry(s, 1, 0x83, page83, 255);
    // Four bytes are the page header, and bytes 2 and 3 are needed for the length check below.
    if (n83 < 4) {
        vdvlog(s, 1, "%s: vaze_scsi_inquiry failed to get inquiry page 83\n", "vaze_lib_discovery");
        s->error = static_cast<vdvsock_error_t>(0x8500 + s->drv.driver_status);
        vaze_lib_timecheck(s, 0, "vaze_lib_do_discovery:Inquiry83 time to fail.");
        return;
    }
    vaze_lib_timecheck(s, 100000, "vaze_lib_do_discovery:Inquiry83 took longer than expected.");
    // Bytes 2 and 3 hold the big-endian length of what follows the four-byte header. With 0x00 and
    // 0x48 the page is 72 + 4 = 76 bytes, and fewer received bytes mean it was cut off. Such a
    // page is dropped before vaze_lib_get_wwns reads it.
    if (n83 < ((page83[2] << 8) | page83[3]) + 4) {
        vdvlog(s, 1, "%s: vaze_scsi_inquiry page 83 too big for local variable\n", "vaze_lib_discovery");
        return;
    }
    peripheral_warning(s, device, 0x83, page83[0]);

    std::uint8_t disc[kDiscoveryBytes] = {};
    const int nd = vaze_lib_do_vederivi_discovery(s, 0, disc, kDiscoveryBytes);
    if (nd < 0) {
        vdvlog(s, 1, "%s: do_VederiviDiscovery failed\n", "vaze_lib_discovery");
        s->error = static_cast<vdvsock_error_t>(0x8500 + s->drv.driver_status);
        vaze_lib_timecheck(s, 0, "vaze_lib_do_discovery:do_VederiviDiscovery time to fail. ");
        return;
    }
    vaze_lib_timecheck(s, 100000, "vaze_lib_do_discovery:do_VederiviDiscovery took longer than expected.");
    std::uint64_t wwnn = 0, wwpn = 0;
    vaze_lib_get_wwns(page83, n83, &wwnn, &wwpn);
    // One device can report several records, and each becomes a port under its own identifier.
    // They share the path, the two names from page 0x83, the type byte and the round trip, which
    // belong to the device and not to the record.
    for (const VazeDiscoveryRecord& r : vaze_lib_read_discovery_records(disc, nd))
        vaze_lib_add_target_port(s, r.identifier, r.alias, r.supported_protocols, r.lun8, device, r.vdvN, wwnn, wwpn,
                                 inq[0], round_trip);
}

}  // namespace

// Handles one device path from lock to unlock and adds what it finds to s->targets. The result is
// left in s->error, which the scan reads after each call. The port created here only carries the
// path for the lock functions and is destroyed at the end; the listed ports are separate objects.
void vaze_lib_discovery(const char* device, std::uint32_t hba, std::uint32_t bus, std::uint32_t lun, VDVSOCK* s,
                        VDVSOCK* cache) {
    vdvlog(s, 4 | VDVLOG_ENTRY, "%s (device=%s)\n", __func__, device);
    // Must be set before probing or scavenging, because vaze_lib_add_target_port takes the port's
    // address numbers from here.
    s->drv.card_id = static_cast<std::int32_t>(hba);
    s->drv.bus_addr = static_cast<std::int32_t>(bus);
    s->drv.lun = static_cast<std::int32_t>(lun);
    vederivi_fcp_port* port = vaze_lib_create_port(s, device, hba, bus, lun);
    if (port == nullptr) {
        vdvlog(s, 4 | VDVLOG_RETURN, "%s (device=%s)\n", __func__, device);
        return;
    }
    if (!vaze_lib_portlock_open(s, port, false)) {
        // 0x800B means the path could not be reserved in this process, usually because it is in
        // use here, so earlier knowledge is used. Other codes are real open failures and are only
        // logged.
        if (s->error == 0x800B) {
            scavenge(s, cache, device);
        } else {
            char text[100];
            vdvlog(s, 3, "%s: failed to open SCSI device file '%s' error: %s\n", __func__, device,
                   code_text(s->error, text));
        }
    } else {
        vaze_lib_timecheck(s, 1000000, "vaze_lib_discovery:vaze_lib_portlock_open took longer than expected. ");
        probe_open_device(s, device);
        // Closing can overwrite s->error, but the caller wants the outcome of the probe.
        const vdvsock_error_t keep = s->error;
        vaze_lib_portlock_close(s, port);
        s->error = keep;
        vaze_lib_timecheck(s, 1000000, "vaze_lib_discovery:vaze_lib_portlock_close took longer than expected. ");
    }
    vaze_lib_destroy_port(s, port);
    vdvlog(s, 4 | VDVLOG_RETURN, "%s (device=%s)\n", __func__, device);
}

// Filters the directory entries by kind, name prefix and SCSI type, probes the rest one by one,
// then settles on a single s->error for the scan. It adds to the existing target list without
// emptying it; vaze_lib_scan_devices does that beforehand.
void vaze_lib_scan_device_files(VDVSOCK* s, const char* dir_name, const char* devname) {
    vdvlog(s, 4 | VDVLOG_ENTRY, "%s (dir_name=%s, devname=%s)\n", __func__, dir_name, devname);
    VazePlatform& os = vaze_platform();
    std::vector<VazeDirEntry> entries;
    int read_errno = 0;
    int open_errno = 0;
    try {
        open_errno = os.list_dir(dir_name, &entries, &read_errno);
    } catch (const std::bad_alloc&) {
        // Running out of memory while listing is treated as a read error. open_errno stays 0, so
        // the entries collected so far are still probed and the failure is reported at the end.
        read_errno = ENOMEM;
    }
    if (open_errno != 0) {
        // ENOENT, 2, becomes 0x8202. Nothing has been allocated for the cache copy yet, so
        // returning here leaks nothing.
        s->error = static_cast<vdvsock_error_t>(0x8200 + (open_errno & 0xFF));
        vdvlog(s, 1 | VDVLOG_RETURN, "%s: opendir failed, dir_name:%s errno:%d\n", __func__, dir_name, open_errno);
        return;
    }
    if (s->current_target != nullptr)
        vdvlog(s, 4, "%s: Scanning for %s\n", __func__, vaze_lib_escape(s->current_target->identifier).c_str());
    else
        vdvlog(s, 4, "%s: Scanning for all targets\n", __func__);

    // The cache is unpacked once into a private socket, so its mutex is not held while devices are
    // probed. If the allocation fails the scan goes on, and scavenge just finds nothing.
    VDVSOCK* cache = static_cast<VDVSOCK*>(std::calloc(1, sizeof(VDVSOCK)));
    if (cache != nullptr) {
        cache->log = s->log;
        // Zero would be a valid descriptor; -1 marks this socket as having no open device.
        cache->drv.fd = -1;
        vaze_lib_cache_read(cache);
    }
    error_log_t errors[256];
    int found_entries = 0, char_entries = 0, permitted = 0, typed = 0, probed = 0;
    const std::size_t prefix = std::strlen(devname);
    for (const VazeDirEntry& e : entries) {
        ++found_entries;
        if (!e.char_device) continue;
        ++char_entries;
        if (e.name == "." || e.name == "..") continue;
        // A prefix match: with "sg", both sg0 and sg12 pass.
        if (e.name.size() <= 1 || e.name.compare(0, prefix, devname) != 0) continue;
        ++permitted;
        char type_path[512];
        std::snprintf(type_path, sizeof type_path, "/sys/class/scsi_generic/%s/device/type", e.name.c_str());
        char text[32];
        // An unreadable type file does not exclude the device. The inquiry in the probe then
        // decides, at the cost of opening it.
        if (os.read_small_file(type_path, text, sizeof text) < 0) {
            vdvlog(s, 4, "%s: Returning true for %s after failing to open sys/class file\n", __func__,
                   e.name.c_str());
        } else {
            const int type = static_cast<int>(std::strtol(text, nullptr, 10));
            if (type != 3) {
                vdvlog(s, 4, "%s: Returning false for %s due actual scsi_type=%d versus expected=%d\n", __func__,
                       e.name.c_str(), type, 3);
                continue;
            }
        }
        ++typed;
        char path[512];
        std::snprintf(path, sizeof path, "%s/%s", dir_name, e.name.c_str());
        // Cleared for each device, so the value recorded below cannot be left over from the
        // previous one.
        s->error = 0;
        vaze_lib_discovery(path, 0, 0, 0, s, cache);
        // Devices after the first 256 are still probed and can still add targets; only their error
        // codes are not kept.
        if (probed < 256) {
            errors[probed].error = s->error;
            vaze_lib_strncpy(errors[probed].device_path, path, sizeof errors[probed].device_path);
        }
        ++probed;
    }
    int targets = 0;
    for (const vederivi_fcp_target* t = s->targets; t != nullptr; t = t->next) ++targets;
    // An incomplete directory listing sets the error even if targets were found; those targets
    // remain on the list. ENOMEM, 12, gives 0x830C.
    if (read_errno != 0) {
        s->error = static_cast<vdvsock_error_t>(0x8300 + (read_errno & 0xFF));
        vdvlog(s, 1, "%s: readdir_r error, errno:%d entries_found=%d match_entries_found=%d\n", __func__, read_errno,
               found_entries, probed);
    } else {
        const char* fmt =
            "%s: %d VaZE targets found from %d %s entries, of which %d were char type, %d were permitted, %d were "
            "correct scsi type and %d matched %s\n";
        if (targets > 0) {
            vdvlog(s, 3, fmt, __func__, targets, found_entries, dir_name, char_entries, permitted, typed, probed,
                   devname);
            // One usable target makes the scan a success, whatever the other devices returned.
            s->error = 0;
        } else {
            vdvlog(s, 1, fmt, __func__, targets, found_entries, dir_name, char_entries, permitted, typed, probed,
                   devname);
            if (probed > 0) {
                const int kept = probed < 256 ? probed : 256;
                // The numerically lowest recorded code becomes the result: 0x8502 and 0x800B give
                // 0x800B. A device whose error stayed 0 makes the result 0. Only the first
                // min(probed, 256) slots have been written, so kept bounds both loops.
                vdvsock_error_t lowest = 0xFFFF;
                for (int i = 0; i < kept; ++i)
                    if (errors[i].error < lowest) lowest = errors[i].error;
                s->error = lowest;
                for (int i = 0; i < kept; ++i) {
                    char text[100];
                    vdvlog(s, 1, "%s: entry %d device_file:%s vdvsock->error=0x%04X (%s)\n", __func__, i,
                           errors[i].device_path, errors[i].error, code_text(errors[i].error, text));
                }
            }
        }
    }
    if (cache != nullptr) {
        vaze_lib_delete_targets(cache);
        std::free(cache);
    }
    vdvlog(s, 4 | VDVLOG_RETURN, "%s\n", __func__);
}

// Replaces the socket's list and then the process cache. The cache must be rewritten after the
// scan, because the scan reads the old contents to recover devices in use. Recovered ports are on
// the list by then and are written back, so they are available to the next scan too. A scan that
// finds nothing stores an empty list.
void vaze_lib_scan_devices(VDVSOCK* s) {
    s->rescan_since_last_connect = true;
    vdvlog(s, 3, "linux:%s\n", __func__);
    vaze_lib_delete_targets(s);
    vaze_lib_scan_device_files(s, kDevDir, kDevName);
    vaze_lib_cache_write(s);
    if (s->targets != nullptr)
        vdvlog(s, 3, "%s: Targets found\n", __func__);
    else
        vdvlog(s, 1, "%s: No targets found, vdvsock->error=0x%04X\n", __func__, s->error);
}

// ---------------------------------------------------------------------------
// Cache
// ---------------------------------------------------------------------------
namespace {

// Position and health of one pass through the buffer. Once ok is false it stays false for the
// pass, so callers may test it once at the end of a series of writes.
struct CacheInfo {
    bool ok;
    std::uint32_t offset;
};

// With a null buffer it only advances the offset, which is how the first pass measures the size.
// With a buffer it stores the byte, or clears ok at the end of the buffer.
void put_byte(VDVSOCK* s, CacheInfo& ci, std::uint8_t b) {
    if (ci.ok && p_vaze_lib_cache_buffer != nullptr) {
        if (ci.offset >= vaze_lib_cache_size_bytes) {
            vdvlog(s, 1, "%s: Cache overflow: vaze_cache_size=%u\n", "vaze_lib_cache_write", vaze_lib_cache_size_bytes);
            ci.ok = false;
        } else {
            p_vaze_lib_cache_buffer[ci.offset] = b;
        }
    }
    ++ci.offset;
}

// An entry is the label with its terminator, one size byte, then the data. "LUN" with a one-byte
// value takes 4 + 1 + 1 = 6 bytes, and "TARGET" without data 7 + 1 = 8. The size has to fit its
// single byte, so 256 or more fails the whole write, already in the counting pass.
void put_entry(VDVSOCK* s, CacheInfo& ci, const char* label, const void* data, std::size_t size) {
    if (size >= 256) {
        vdvlog(s, 1, "%s (size=%zu too big)\n", "vaze_lib_cache_write_entry", size);
        ci.ok = false;
        return;
    }
    for (const char* c = label;; ++c) {
        put_byte(s, ci, static_cast<std::uint8_t>(*c));
        if (*c == '\0') break;
    }
    put_byte(s, ci, static_cast<std::uint8_t>(size));
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) put_byte(s, ci, p[i]);
    if (s->log.level >= 5) {
        char line[2048];
        int o = std::snprintf(line, sizeof line, "%s: label=%s size=%zu data=", "vaze_lib_cache_write_entry", label,
                              size);
        // Each step needs five characters plus the terminator, hence the margin of 6; longer data
        // is cut in the log line only.
        for (std::size_t i = 0; i < size && o > 0 && static_cast<std::size_t>(o) + 6 < sizeof line; ++i)
            o += std::snprintf(line + o, sizeof line - static_cast<std::size_t>(o), "0x%02X ", p[i]);
        vdvlog(s, 5, "%s\n", line);
    }
}

template <typename T>
void put_value(VDVSOCK* s, CacheInfo& ci, const char* label, T v) {
    put_entry(s, ci, label, &v, sizeof v);
}

// One pass over the targets; false when the clock cannot be read.
void write_pass(VDVSOCK* s, CacheInfo& ci) {
    const time_t now = vaze_lib_time();
    // The clock is read in each pass. Had it failed only during counting, the 19 extra bytes of
    // this entry would overrun the measured size and put_byte would end the write.
    if (now != 0) {
        const std::uint64_t seconds = static_cast<std::uint64_t>(now);
        put_value(s, ci, "TIMESTAMP", seconds);
    } else {
        vdvlog(s, 1, "%s: gettime error\n", "vaze_lib_cache_write");
    }
    for (const vederivi_fcp_target* t = s->targets; t != nullptr; t = t->next) {
        // Size 0 marks a structural entry, which is how next_structure tells it from data. The
        // order of entries from here on must match read_targets, since the reader expects each
        // field in turn.
        put_entry(s, ci, "TARGET", nullptr, 0);
        // The terminator is stored too, so an empty identifier or alias still has size 1.
        put_entry(s, ci, "IDENT", t->identifier, std::strlen(t->identifier) + 1);
        put_entry(s, ci, "ALIAS", t->alias, std::strlen(t->alias) + 1);
        put_value(s, ci, "SUP_PROT", t->supported_protocols);
        for (const vederivi_fcp_port* p = t->ports; p != nullptr; p = p->next) {
            put_entry(s, ci, "PORT", nullptr, 0);
            // Stored without its terminator; the reader supplies it from a zeroed buffer.
            put_entry(s, ci, "DEVICE", p->device, std::strlen(p->device));
            put_value(s, ci, "WIN_HBA", p->win32_hba);
            put_value(s, ci, "WIN_BUS", p->win32_bus);
            put_value(s, ci, "WIN_LUN", p->win32_lun);
            put_value(s, ci, "LUN", p->lun8);
            put_value(s, ci, "VDVN", p->vdvN);
            put_value(s, ci, "WWNN", p->wwnn);
            put_value(s, ci, "WWPN", p->wwpn);
            put_value(s, ci, "SPDT", p->scsi_peripheral_device_type);
            put_value(s, ci, "R_TRIP_", p->round_trip_us);
            put_entry(s, ci, "PORT_END", nullptr, 0);
        }
        put_entry(s, ci, "TARGET_END", nullptr, 0);
    }
    put_entry(s, ci, "CACHE_END", nullptr, 0);
}

// Call with vaze_lib_cache_mutex held. Pointer and size are reset together so that no size is left
// describing freed memory.
void drop_buffer() {
    std::free(p_vaze_lib_cache_buffer);
    p_vaze_lib_cache_buffer = nullptr;
    vaze_lib_cache_size_bytes = 0;
}

// Reading ------------------------------------------------------------------
struct Entry {
    char label[257];
    std::uint8_t size;
    std::uint8_t data[256];
};

// Running past the end clears ok, so later reads in the pass fail too. It is logged only for a
// non-zero size, because size 0 is how vaze_cache_trash marks a discarded cache.
bool get_byte(VDVSOCK* s, CacheInfo& ci, std::uint8_t* b) {
    if (!ci.ok) return false;
    if (ci.offset >= vaze_lib_cache_size_bytes) {
        if (vaze_lib_cache_size_bytes != 0)
            vdvlog(s, 1, "%s: Attempt to read beyond vaze_cache_size=%u\n", "vaze_lib_cache_read",
                   vaze_lib_cache_size_bytes);
        ci.ok = false;
        return false;
    }
    *b = p_vaze_lib_cache_buffer[ci.offset++];
    return true;
}

// Label, size byte and data of the next entry.
bool get_raw(VDVSOCK* s, CacheInfo& ci, Entry& e) {
    std::memset(&e, 0, sizeof e);
    std::size_t i = 0;
    for (;;) {
        std::uint8_t b = 0;
        if (!get_byte(s, ci, &b)) return false;
        if (b == 0) break;
        // A label without a terminator must not run over the array, so the 257th character ends
        // the read.
        if (i >= 256) {
            ci.ok = false;
            return false;
        }
        e.label[i++] = static_cast<char>(b);
    }
    if (!get_byte(s, ci, &e.size)) return false;
    for (int k = 0; k < e.size; ++k)
        if (!get_byte(s, ci, &e.data[k])) return false;
    return true;
}

// The next non-data entry's label, skipping data entries.
bool next_structure(VDVSOCK* s, CacheInfo& ci, Entry& e) {
    for (;;) {
        if (!get_raw(s, ci, e)) return false;
        if (e.size == 0) return true;
    }
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// One expected entry: exact size, or at most `bound` bytes when bound is not 0.
bool get_expected(VDVSOCK* s, CacheInfo& ci, const char* label, std::size_t size, std::size_t bound, void* out) {
    Entry e;
    if (!get_raw(s, ci, e)) return false;
    if (!starts_with(e.label, label)) {
        vdvlog(s, 1, "%s: expected p_label=%s got %s\n", "vaze_lib_cache_read_entry", label, e.label);
        ci.ok = false;
        return false;
    }
    if (bound != 0 ? e.size > bound : e.size != size) {
        vdvlog(s, 1, "%s: expected_size=%d actual_size=%d\n", "vaze_lib_cache_read_entry",
               static_cast<int>(bound != 0 ? bound : size), e.size);
        ci.ok = false;
        return false;
    }
    std::memcpy(out, e.data, e.size);
    return true;
}

template <typename T>
bool get_value(VDVSOCK* s, CacheInfo& ci, const char* label, T* out) {
    *out = T{};
    return get_expected(s, ci, label, sizeof(T), 0, out);
}

// Rebuilds the target list by following the order of write_pass. It reports through ci.ok, which
// stays true only if CACHE_END is reached; on an early return the targets added so far are still
// on the list, and vaze_lib_cache_read removes them. Items are pushed at the head, so the order of
// targets and ports comes out reversed from the one written.
void read_targets(VDVSOCK* s, CacheInfo& ci) {
    for (;;) {
        Entry e;
        if (!next_structure(s, ci, e)) return;
        if (starts_with(e.label, "CACHE_END")) {
            vdvlog(s, 5, "%s: VAZE_CACHE_LABEL_CACHE_END\n", "vaze_lib_cache_read");
            return;
        }
        if (!starts_with(e.label, "TARGET")) {
            vdvlog(s, 3, "%s: format error\n", "vaze_lib_cache_read");
            ci.ok = false;
            return;
        }
        char ident[VEDERIVI_IDENTIFIER_SIZE + 1] = {};
        // One byte more than the bound passed below, and zeroed, so the text is terminated even
        // when the entry fills the bound.
        char alias[VEDERIVI_ALIAS_SIZE + 1] = {};
        std::uint8_t sup = 0;
        if (!get_expected(s, ci, "IDENT", 0, VEDERIVI_IDENTIFIER_SIZE, ident) ||
            !get_expected(s, ci, "ALIAS", 0, VEDERIVI_ALIAS_SIZE, alias) || !get_value(s, ci, "SUP_PROT", &sup))
            return;
        vederivi_fcp_target* t = vaze_lib_discovery_add_target(s, sup, ident, alias);
        if (t == nullptr) {
            vdvlog(s, 1, "%s: vaze_discovery_add_target() reported error\n", "vaze_lib_cache_read");
            ci.ok = false;
            return;
        }
        for (;;) {
            if (!next_structure(s, ci, e)) return;
            if (starts_with(e.label, "TARGET_END")) {
                vdvlog(s, 5, "%s: VAZE_CACHE_LABEL_TARGET_END\n", "vaze_lib_cache_read");
                break;
            }
            if (!starts_with(e.label, "PORT")) {
                vdvlog(s, 3, "%s: format error\n", "vaze_lib_cache_read");
                ci.ok = false;
                return;
            }
            char device[4097] = {};
            std::uint32_t hba = 0, bus = 0, lun = 0;
            std::uint8_t lun8 = 0, vdvn = 0, spdt = 0;
            std::uint64_t wwnn = 0, wwpn = 0;
            std::uint16_t rtrip = 0;
            if (!get_expected(s, ci, "DEVICE", 0, 4096, device) || !get_value(s, ci, "WIN_HBA", &hba) ||
                !get_value(s, ci, "WIN_BUS", &bus) || !get_value(s, ci, "WIN_LUN", &lun) ||
                !get_value(s, ci, "LUN", &lun8) || !get_value(s, ci, "VDVN", &vdvn) ||
                !get_value(s, ci, "WWNN", &wwnn) || !get_value(s, ci, "WWPN", &wwpn) ||
                !get_value(s, ci, "SPDT", &spdt) || !get_value(s, ci, "R_TRIP_", &rtrip))
                return;
            if (!next_structure(s, ci, e) || !starts_with(e.label, "PORT_END")) {
                vdvlog(s, 1, "%s: Failed to read VAZE_CACHE_LABEL_PORT_END\n", "vaze_lib_cache_read");
                ci.ok = false;
                return;
            }
            // vaze_lib_add_port has no return value, so s->error is cleared to keep an older code
            // from being taken for its failure.
            s->error = 0;
            // Called directly and not through vaze_lib_add_target_port, because the address
            // numbers come from the cache and not from s->drv.
            vaze_lib_add_port(s, t, device, hba, bus, lun, lun8, vdvn, wwnn, wwpn, spdt, rtrip);
            if (s->error != 0) {
                vdvlog(s, 1, "%s: add_port() reported error\n", "vaze_lib_cache_read");
                ci.ok = false;
                return;
            }
        }
    }
}

}  // namespace

// Serialises s->targets in two passes: the first has no buffer and only counts, the second
// allocates that size and stores. The old contents are dropped at the start of the first pass, so
// a failed write leaves no cache, not the previous one. Nothing is returned and s->error is not
// set here; failures show only in the log.
void vaze_lib_cache_write(VDVSOCK* s) {
    for (int pass = 0; pass < 2; ++pass) {
        pthread_mutex_lock(&vaze_lib_cache_mutex);
        // Has to be read before drop_buffer resets it. In the second pass it is the size counted
        // by the first.
        const std::uint32_t needed = vaze_lib_cache_size_bytes;
        drop_buffer();
        CacheInfo ci{true, 0};
        if (pass == 1) {
            if (needed >= kCacheLimit) {
                vdvlog(s, 1, "%s: required cache size too big: %u\n", __func__, needed);
                ci.ok = false;
            } else {
                // At least one byte is requested, so a null result can only mean that memory ran
                // out.
                p_vaze_lib_cache_buffer = static_cast<std::uint8_t*>(std::calloc(1, needed != 0 ? needed : 1));
                if (p_vaze_lib_cache_buffer == nullptr) {
                    vdvlog(s, 1, "%s: failed to malloc %u bytes\n", __func__, needed);
                    ci.ok = false;
                } else {
                    vaze_lib_cache_size_bytes = needed;
                }
            }
        }
        if (ci.ok) write_pass(s, ci);
        if (!ci.ok) {
            drop_buffer();
            pthread_mutex_unlock(&vaze_lib_cache_mutex);
            return;
        }
        // The counting pass leaves the size it needs for the second pass.
        if (pass == 0) vaze_lib_cache_size_bytes = ci.offset;
        pthread_mutex_unlock(&vaze_lib_cache_mutex);
    }
}

// Replaces the target list of s with the cached one, so pass a socket whose targets may be lost.
// It is all or nothing: a format error or short buffer leaves an empty list.
void vaze_lib_cache_read(VDVSOCK* s) {
    vaze_lib_delete_targets(s);
    pthread_mutex_lock(&vaze_lib_cache_mutex);
    CacheInfo ci{true, 0};
    if (p_vaze_lib_cache_buffer == nullptr) {
        vdvlog(s, 3, "%s: Not opening unwritten process cache for read\n", __func__);
        ci.ok = false;
    } else {
        read_targets(s, ci);
    }
    if (!ci.ok) {
        vaze_lib_delete_targets(s);
        // Size 0 keeps later reads from parsing a damaged buffer again. The memory itself is
        // released by the next write or by vaze_lib_cache_exit_module.
        vaze_lib_cache_size_bytes = 0;
    }
    pthread_mutex_unlock(&vaze_lib_cache_mutex);
}

// Discards the contents by setting the size to 0 while the buffer stays allocated. The next read
// then fails at its first byte without a log line and yields no targets.
void vaze_cache_trash() {
    pthread_mutex_lock(&vaze_lib_cache_mutex);
    vaze_lib_cache_size_bytes = 0;
    pthread_mutex_unlock(&vaze_lib_cache_mutex);
}

// The value is a snapshot and may be out of date once the mutex is released.
std::uint32_t vaze_lib_cache_size() {
    pthread_mutex_lock(&vaze_lib_cache_mutex);
    const std::uint32_t n = vaze_lib_cache_size_bytes;
    pthread_mutex_unlock(&vaze_lib_cache_mutex);
    return n;
}

// Frees the buffer for good. A later read finds a null pointer and returns an empty list, and a
// later write allocates afresh.
void vaze_lib_cache_exit_module() {
    pthread_mutex_lock(&vaze_lib_cache_mutex);
    drop_buffer();
    pthread_mutex_unlock(&vaze_lib_cache_mutex);
}
