// The media-server client reaches into two layers that may not name it: the data-store
// switch sends requests of channels without a data store to it, and the session layer
// runs the media-change handshake at an end of medium. Both take it through a table.
#pragma once

struct MediaChangeState;

// Installs the real media-server client in both tables; the handshake works on media,
// which must outlive the binding. The worker calls it once at start-up with its
// transfer's state; tests that drive the real client call it in their set-up.
void ktpd_bind_media_server(MediaChangeState& media);
