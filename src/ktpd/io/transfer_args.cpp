/*
 * Splits a transfer argument at ':', keeping the uncut text beside the fields.
 */
#include "ktpd/io/transfer_args.hpp"

#include "common/text_util.hpp"

TransferArgs parse_transfer_args(std::string_view text, std::size_t limit) {
    TransferArgs a;
    a.text = text;
    a.fields = kx::split_fields(text.substr(0, limit), ':');
    return a;
}
