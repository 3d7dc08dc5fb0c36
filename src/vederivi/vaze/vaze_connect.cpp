// Connecting a socket to a target: port order across appliance nodes, forced and
// unforced passes, the random start port, switch-port requests, one rescan at most.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "vaze/vaze_link.hpp"
#include "vederivi/osclt_runtime.h"

namespace {

// Number of distinct nodes (wwnn values) that vaze_lib_sort_ports keeps for one target.
constexpr int kGroups = 16;

// Guards vederivi_random_seed, which rand_r both reads and updates.
pthread_mutex_t g_seed_mutex = PTHREAD_MUTEX_INITIALIZER;
unsigned vederivi_random_seed = 1;

const char* port_text(const vederivi_fcp_port* p, char (&buf)[160]) {
    vaze_lib_port_info_text(p, buf, sizeof buf);
    return buf;
}

// Closes the port in use and marks it failed, so that connect_pass passes over it. Does nothing
// when no port is current.
void close_failed_port(VDVSOCK* s, vederivi_fcp_target* t) {
    vederivi_fcp_port* p = t->current_port;
    if (p == nullptr) return;
    char text[160];
    vdvlog(s, 4, "%s: Closing Port %s\n", "vaze_lib_close_failed_port", port_text(p, text));
    // The error that led here must survive the close, because the rescan and the logs still refer
    // to it.
    const vdvsock_error_t keep = s->error;
    vaze_lib_portlock_close(s, p);
    s->error = keep;
    p->comms_failure = true;
    // A port error recorded earlier is more specific and is kept. A nonzero value is what keeps
    // the port out of the next pass.
    if (p->error == 0) p->error = 0x8012;
    t->current_port = nullptr;
}

// The ports in the order of attempts: after the chosen one round the list, it last.
std::vector<vederivi_fcp_port*> attempt_order(VDVSOCK* s, vederivi_fcp_target* t) {
    std::vector<vederivi_fcp_port*> ports;
    for (vederivi_fcp_port* p = t->ports; p != nullptr; p = p->next) ports.push_back(p);
    // Returning early for an empty list also avoids the modulo by zero below.
    if ((s->options & VDV_OPTION_SINGLE_PORT) || ports.size() <= 1) return ports;
    const unsigned r = vaze_lib_random();
    const std::size_t n = ports.size();
    const std::size_t k = r % n;
    char text[160];
    vdvlog(s, 3, "%s:  %s (Random:%u rPort:%u NoOfPorts:%u)\n", "vaze_lib_randomly_select_a_port",
           port_text(ports[k], text), r, static_cast<unsigned>(k), static_cast<unsigned>(n));
    std::vector<vederivi_fcp_port*> order;
    // With four ports and k = 1 the order is 2, 3, 0, 1: the drawn port comes last and each port
    // appears once.
    for (std::size_t i = 1; i <= n; ++i) order.push_back(ports[(k + i) % n]);
    return order;
}

// One pass; returns the port connected, or null.
vederivi_fcp_port* connect_pass(VDVSOCK* s, vederivi_fcp_target* t, const std::vector<vederivi_fcp_port*>& order,
                                bool force) {
    for (vederivi_fcp_port* p : order) {
        // Ports that failed earlier, or were marked below while this pass runs, are left out.
        if (p->error != 0) continue;
        char text[160];
        vdvlog(s, 2 | VDVLOG_ENTRY, "%s (port=%s, force=%s)\n", "vaze_lib_connect_to_port", port_text(p, text),
               force ? "true" : "false");
        if (vaze_lib_portlock_open(s, p, true)) {
            if (vaze_lib_do_connect(p->vdvN, s, force)) {
                vdvlog(s, 2 | VDVLOG_RETURN, "%s:CID:%u Connected to port %s\n", "vaze_lib_connect_to_port", s->cid,
                       port_text(p, text));
                // The port lock stays open for the session; the caller takes over the port and
                // records it as current.
                return p;
            }
            vdvlog(s, 4, "%s: Failed to connect to '%s' because do_Connect failed\n", "vaze_lib_connect_to_port",
                   p->device);
            // Closing must not replace the connect error, which is stored in the port just below.
            const vdvsock_error_t keep = s->error;
            vaze_lib_portlock_close(s, p);
            s->error = keep;
        } else {
            vdvlog(s, 4, "%s: Failed to connect to '%s' because vaze_lib_portlock_open failed (error=0x%04X)\n",
                   "vaze_lib_connect_to_port", p->device, s->error);
        }
        p->error = s->error;
        vdvlog(s, 3 | VDVLOG_RETURN, "%s: Rxed:%04X\n", "vaze_lib_connect_to_port", s->error);
        // With the single-port option, one failed attempt ends the pass.
        if (s->options & VDV_OPTION_SINGLE_PORT) {
            vdvlog(s, 3, "%s: Single Port connect failed\n", "vaze_lib_do_connect_to_target");
            return nullptr;
        }
        // 0xCA0B asks for a port on another node. The ports of the same wwnn that have no error
        // yet get the same code, so the pass moves straight on to a different node. connect_round
        // lifts these marks before a forced pass.
        if (s->error == 0xCA0B) {
            vdvlog(s, 3, "%s: Avoiding load balancing wwnn: 0x%lx\n", "vaze_lib_set_switch_port_request",
                   static_cast<unsigned long>(p->wwnn));
            for (vederivi_fcp_port* q = t->ports; q != nullptr; q = q->next)
                if (q->wwnn == p->wwnn && q->error == 0) q->error = 0xCA0B;
        }
    }
    return nullptr;
}

// Decides whether the first pass is already forced. An unforced connect lets the target redirect
// to another node, which is pointless when there is just one or balancing is off.
bool forced_attempt(VDVSOCK* s, const vederivi_fcp_target* t) {
    if (s->options & VDV_OPTION_SINGLE_PORT) {
        vdvlog(s, 3, "%s: Only a single port\n", "vaze_lib_do_connect_to_target");
        return true;
    }
    if (s->options & VDV_OPTION_NO_LOAD_BALANCING) {
        vdvlog(s, 3, "%s: Load balancing is disabled\n", "vaze_lib_do_connect_to_target");
        return true;
    }
    std::uint64_t ref = 0;
    for (const vederivi_fcp_port* p = t->ports; p != nullptr; p = p->next) {
        // A wwnn of 0 means unknown and does not count as another node: 0, A, A gives a forced
        // attempt, while A, 0, B gives a regular one.
        if (ref == 0) {
            ref = p->wwnn;
        } else if (p->wwnn != 0 && p->wwnn != ref) {
            vdvlog(s, 3, "%s: Regular connection attempt\n", "vaze_lib_do_connect_to_target");
            return false;
        }
    }
    vdvlog(s, 3, "%s: SWITCH PORT : Only one port %016lX\n", "vaze_lib_do_connect_to_target",
           static_cast<unsigned long>(ref));
    return true;
}

// Steps 2 to 8 of one round: true when connected and checked.
bool connect_round(VDVSOCK* s) {
    vederivi_fcp_target* t = vaze_lib_find_target_or_alias(s);
    // Stored even when null, because rescan_current_target reads null as the need for a full scan.
    s->current_target = t;
    if (t == nullptr) {
        vdvlog(s, 1, "ERROR:%s:target VaZE identifier '%s' not discovered. Check FC zoning ?\n",
               "vaze_lib_do_connect_to_target", vaze_lib_escape(s->identifier).c_str());
        return false;
    }
    if (t->ports == nullptr) {
        vdvlog(s, 1, "%s: target->ports == NULL\n", "vaze_lib_do_connect_to_target");
        s->error = 0x8004;
        return false;
    }
    bool force = forced_attempt(s, t);
    // Stays empty if its allocation fails; both passes then find no port and the round ends as a
    // failed connect.
    std::vector<vederivi_fcp_port*> order;
    try {
        order = attempt_order(s, t);
    } catch (const std::bad_alloc&) {
        // Without memory for the order no port is tried; the pass fails below.
    }
    vederivi_fcp_port* p = connect_pass(s, t, order, force);
    if (p == nullptr && !force) {
        vdvlog(s, 4, "%s: Retrying with force=true\n", "vaze_lib_do_connect_to_target");
        // The redirect marks alone are lifted. Ports that failed for other reasons keep their
        // errors and are not tried again, and the same order is reused for the forced pass.
        for (vederivi_fcp_port* q = t->ports; q != nullptr; q = q->next)
            if (q->error == 0xCA0B) q->error = 0;
        force = true;
        p = connect_pass(s, t, order, force);
    }
    if (p == nullptr) {
        vaze_lib_log_connect_errors(s, t);
        return false;
    }
    // Set before the disconnect further down can run, since that command takes its vdvN bit from
    // the current port.
    t->current_port = p;
    vdvlog(s, 3, "%s: Connected to target->identifier:%s Device:%s CID:%u\n", "vaze_lib_do_connect_to_target",
           vaze_lib_escape(t->identifier).c_str(), p->device, s->cid);
    if (vaze_lib_verify_id(s)) {
        // The connection is confirmed, so every other target is dropped. Each is unlinked before
        // it is freed, and the pointer to the link lets the head of the list go the same way as
        // the rest.
        for (vederivi_fcp_target** pp = &s->targets; *pp != nullptr;) {
            if (*pp == t) {
                pp = &(*pp)->next;
                continue;
            }
            vederivi_fcp_target* other = *pp;
            *pp = other->next;
            vaze_lib_free_target(s, other);
        }
        return true;
    }
    // vaze_lib_do_disconnect clears s->error, so the cause is saved first. The disconnect must
    // precede the close because it needs the open device.
    const vdvsock_error_t keep = s->error;
    vaze_lib_do_disconnect(s);
    vaze_lib_portlock_close(s, p);
    t->current_port = nullptr;
    // The disconnect may have failed and left the old id in place.
    s->cid = 0;
    // Without a current target, the rescan that follows is a full one.
    s->current_target = nullptr;
    s->error = keep;
    return false;
}

// Prepares the next round after a failed one. A target that still has an untried, working port
// needs no scan; otherwise the devices are scanned again.
void rescan_current_target(VDVSOCK* s) {
    vederivi_fcp_target* t = s->current_target;
    if (t == nullptr) {
        vdvlog(s, 3, "%s: full rescan after error: 0x%x\n", "vaze_lib_rescan_current_target", s->error);
    } else {
        vdvlog(s, 3, "%s: ID=%s due error: 0x%x\n", "vaze_lib_rescan_current_target",
               vaze_lib_escape(t->identifier).c_str(), s->error);
        close_failed_port(s, t);
        for (const vederivi_fcp_port* p = t->ports; p != nullptr; p = p->next) {
            if (!p->comms_failure && p->error == 0) {
                vdvlog(s, 3, "%s: Non-comms failure port found\n", "vaze_lib_rescan_current_target");
                return;
            }
        }
    }
    vaze_lib_scan_devices(s);
}

}  // namespace

unsigned vaze_lib_random() {
    pthread_mutex_lock(&g_seed_mutex);
    const unsigned r = static_cast<unsigned>(rand_r(&vederivi_random_seed));
    pthread_mutex_unlock(&g_seed_mutex);
    return r;
}

// Returns the previous seed, so that a caller can put it back and repeat a sequence.
unsigned vaze_lib_set_random_seed(unsigned seed) {
    pthread_mutex_lock(&g_seed_mutex);
    const unsigned previous = vederivi_random_seed;
    vederivi_random_seed = seed;
    pthread_mutex_unlock(&g_seed_mutex);
    return previous;
}

void vaze_lib_init_module() {
    struct timeval t {};
    osCltTim_GetTime(&t);
    // The microseconds vary most between starts; the seconds serve when they happen to be 0.
    vaze_lib_set_random_seed(t.tv_usec != 0 ? static_cast<unsigned>(t.tv_usec) : static_cast<unsigned>(t.tv_sec));
}

void vaze_lib_exit_module() {}

// Reorders the ports so that consecutive ones belong to different nodes where possible. The list
// A1 A2 A3 B1 B2 becomes A3 B1 A2 B2 A1: group A is reversed, B keeps its order, and the two are
// then interleaved.
void vaze_lib_sort_ports(VDVSOCK* s, vederivi_fcp_target* target) {
    std::size_t n = 0;
    for (const vederivi_fcp_port* p = target->ports; p != nullptr; p = p->next) ++n;
    // One slot row per node group, taken at once so that nothing can fail half way.
    auto* slots = static_cast<vederivi_fcp_port**>(std::calloc(n * kGroups + 1, sizeof(vederivi_fcp_port*)));
    // Nothing has been unlinked yet, so without memory the list simply keeps its old order.
    if (slots == nullptr) return;
    std::size_t sizes[kGroups] = {};
    for (vederivi_fcp_port* p = target->ports; p != nullptr;) {
        // Saved first, because the port is cut from the list here and may be destroyed below.
        vederivi_fcp_port* next = p->next;
        p->next = nullptr;
        // The search stops at the group with this wwnn or at the first empty one, which the port
        // then opens. Groups fill from 0 upwards without gaps.
        int g = 0;
        while (g < kGroups && sizes[g] != 0 && slots[g * n]->wwnn != p->wwnn) ++g;
        if (g == kGroups) {
            // A seventeenth node cannot be reached through this socket: its port goes.
            vaze_lib_destroy_port(s, p);
        } else {
            slots[g * n + sizes[g]++] = p;
        }
        p = next;
    }
    // Even groups take each port at their front, odd ones at their back.
    for (int g = 0; g < kGroups; g += 2)
        for (std::size_t i = 0, j = sizes[g]; i + 1 < j; ++i, --j) std::swap(slots[g * n + i], slots[g * n + j - 1]);
    vederivi_fcp_port** tail = &target->ports;
    *tail = nullptr;
    // Round r takes the port at index r from each group that has one; shorter groups drop out, and
    // the first round that adds nothing ends the loop.
    for (std::size_t round = 0;; ++round) {
        bool any = false;
        for (int g = 0; g < kGroups; ++g) {
            if (round < sizes[g]) {
                *tail = slots[g * n + round];
                tail = &(*tail)->next;
                any = true;
            }
        }
        if (!any) break;
    }
    *tail = nullptr;
    std::free(slots);
}

// Logs the failed ports and may change s->error, so it is more than a log call: connect_round
// relies on it for the code its caller sees.
void vaze_lib_log_connect_errors(VDVSOCK* s, vederivi_fcp_target* t) {
    vdvlog(s, 1, "%s: Failed to connect to p_target->identifier:%s\n", __func__,
           vaze_lib_escape(t->identifier).c_str());
    unsigned failed = 0, lock_failures = 0;
    vdvsock_error_t lowest = 0xFFFF;
    bool any = false;
    for (const vederivi_fcp_port* p = t->ports; p != nullptr; p = p->next) {
        if (p->error == 0) continue;
        char text[100];
        vdvlog(s, 1, "%s: Connect attempt to (%s) failed, error:0x%x (%s)\n", __func__, p->device, p->error,
               vederivi_error_text(p->error, text, sizeof text));
        ++failed;
        // Counted for the closing log line alone; the mask covers 0x8600 to 0x86FF.
        if (p->error == 0x800B || p->error == 0x800C || (p->error & 0xFF00) == 0x8600) ++lock_failures;
        if (p->error < lowest) lowest = p->error;
        any = true;
    }
    // The lowest port code wins: with 0xCA0B in s->error and ports at 0x8012 and 0xCA0B, the
    // result is 0x8012. Testing any keeps the start value 0xFFFF from being stored when no port
    // has failed.
    if (any && (s->error == 0 || lowest < s->error)) s->error = lowest;
    vdvlog(s, 1, "%s: total failed connection attempts = %u, lock_failures = %u\n", __func__, failed, lock_failures);
}

// Alternates connect rounds with rescan_current_target until a round succeeds, or fails with a
// rescan already made since this call began.
bool vaze_lib_connect_to_target(VDVSOCK* s) {
    if (s->current_target != nullptr) close_failed_port(s, s->current_target);
    // Cleared on entry, so that a rescan from an earlier connect does not end this one at its
    // first failed round.
    s->rescan_since_last_connect = false;
    for (;;) {
        if (connect_round(s)) return true;
        if (s->rescan_since_last_connect) {
            vdvlog(s, 1, "ERROR: %s: Failed to connect to: '%s'\n", __func__, vaze_lib_escape(s->identifier).c_str());
            // A failed connect leaves no current target; the cause stays in s->error.
            s->current_target = nullptr;
            return false;
        }
        rescan_current_target(s);
    }
}
