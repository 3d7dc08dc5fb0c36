// How far the running backup is: the signal handler asks a backup to finish instead
// of aborting it, and the block loop ends at the next block when asked.
#pragma once

enum _ktpdWorkingState : int { KTPD_NOT_IN_BACKUP = 0, KTPD_IN_BACKUP = 1, KTPD_FINISHING_BACKUP = 2 };

// 0 not in a backup, 1 in the block loop, 2 finishing (SIGINT or a failed read-ahead).
// Process-wide, as the signal handler must reach it; it is kept here and nowhere else.
int ktpd_working_state();
void ktpd_set_working_state(int iState);
// For a SIGINT handler (async-signal-safe): a backup in its block loop is asked to
// finish; true when there was one.
bool ktpd_ask_backup_to_finish();
