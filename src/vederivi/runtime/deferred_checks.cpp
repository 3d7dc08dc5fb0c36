/*
 * Keeps a per-thread pointer to the open Checks; closing a Scope restores the one before.
 */
#include "deferred_checks.hpp"

namespace osclt_defer {
namespace {
thread_local Checks* t_open = nullptr;
}  // namespace

Scope::Scope(Checks* into) : before_(t_open) { t_open = into; }
Scope::~Scope() { t_open = before_; }

Checks* current() { return t_open; }

}  // namespace osclt_defer
