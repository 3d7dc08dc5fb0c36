#include "ktpd/io/media_server_binding.hpp"

#include "ktpd/datastore/ds_backends.hpp"
#include "ktpd/mediaserver/media_change.hpp"
#include "ktpd/mediaserver/vmq_interface_lib.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"

namespace {
// Process-wide, as the installed handshake is: the media-change state of the worker's
// one transfer, which its owner handed to the binding.
MediaChangeState* g_media = nullptr;
}  // namespace

void ktpd_bind_media_server(MediaChangeState& media) {
    DsVmqCalls c;
    c.open_saveset_in_VMQ = open_saveset_in_VMQ;
    c.write_data_direct = write_data_direct;
    c.read_data = read_data;
    c.move_tape = move_tape;
    c.close_saveset_in_VMQ = close_saveset_in_VMQ;
    c.write_tape_trailer_to_VMQ = write_tape_trailer_to_VMQ;
    c.get_back_message = get_back_message;
    c.set_block_buffer_size = vmq_set_block_buffer_size;
    ds_set_vmq_calls(c);
    // The handshake works on the labels and tape numbers of this worker's transfer.
    g_media = &media;
    set_media_change_handshake(
        [](BCK_MESSAGE* pCaller, const char* cpRequestedLabel) { return ZUV_sync(*g_media, pCaller, cpRequestedLabel); });
}
