// The session object, its connection, the log callback and the error model.
#include "q4dedup_client.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransportException.h>

#include "dedup_exception_text.hpp"
#include "dedup_types.h"

namespace q4dedup {

using apache::thrift::TApplicationException;
using apache::thrift::TException;
using apache::thrift::transport::TTransportException;

namespace {
// Carries the connection handling and error reporting beneath the dedup calls. A ThriftClient
// stacks the generated client on a HeldSendTransport over a socket and lets a background job send
// while the caller does other work; settle joins that job before its results are read. Replies to
// appends may stay unread, counted in owed_, and are taken in order before a later reply. Failures
// caught by guard go to ThriftException, StdException or Exception, which fill g_dedupLastError.
// The C functions at the end serve the global session and process-wide settings.
ClientTimeouts g_timeouts{ThriftClient::CONNECT_TIMEOUT, ThriftClient::SEND_TIMEOUT,
                          ThriftClient::RECV_TIMEOUT};
}  // namespace

// Returns the old values so that a caller can restore them. make_socket reads the setting when a
// connection is created, so existing connections keep theirs.
ClientTimeouts set_client_timeouts(const ClientTimeouts& timeouts) {
  ClientTimeouts old = g_timeouts;
  g_timeouts = timeouts;
  return old;
}

namespace {
std::shared_ptr<HeldSendTransport> make_socket(const std::string& host, int port) {
  auto socket = std::make_shared<apache::thrift::transport::TSocket>(host, port, make_wire_configuration());
  socket->setConnTimeout(g_timeouts.connect_ms);
  socket->setSendTimeout(g_timeouts.send_ms);
  socket->setRecvTimeout(g_timeouts.recv_ms);
  return std::make_shared<HeldSendTransport>(socket);
}
}  // namespace

void HeldSendTransport::write(const uint8_t* buf, uint32_t len) {
  if (hold_) {
    held_.append(reinterpret_cast<const char*>(buf), len);
  } else {
    inner_->write(buf, len);
  }
}

uint32_t HeldSendTransport::read(uint8_t* buf, uint32_t len) {
  // Buffered bytes go out first whatever len is, since bypassing them would reorder the stream.
  // With an empty buffer, a request of 4096 or more goes straight to the caller's memory and a
  // smaller one asks for 64 KiB. If 34 bytes arrive for a request of 4, the other 30 serve the
  // next reads.
  if (read_at_ == read_end_) {
    if (len >= kDirectRead) return inner_->read(buf, len);
    if (!read_buf_) read_buf_ = std::make_unique<uint8_t[]>(kReadSize);
    read_at_ = 0;
    read_end_ = inner_->read(read_buf_.get(), kReadSize);
    if (read_end_ == 0) return 0;
  }
  // May give fewer than len bytes; readAll repeats the call until it has them all.
  const uint32_t n = std::min(len, read_end_ - read_at_);
  std::memcpy(buf, read_buf_.get() + read_at_, n);
  read_at_ += n;
  return n;
}

// While holding, a flush sends nothing until 256 KiB have gathered; what is below that waits for a
// later flush or for release.
void HeldSendTransport::flush() {
  if (!hold_) {
    inner_->flush();
  } else if (held_.size() >= kSendSize) {
    send_held();
  }
}

void HeldSendTransport::send_held() {
  if (held_.empty()) return;
  try {
    inner_->write(reinterpret_cast<const uint8_t*>(held_.data()), static_cast<uint32_t>(held_.size()));
  } catch (...) {
    // Part of a failed send may already have left, so the bytes are dropped: sending them again
    // would put the stream out of step.
    held_.clear();
    throw;
  }
  // Cleared before the flush, so a flush that throws leaves nothing held either.
  held_.clear();
  inner_->flush();
}

void HeldSendTransport::release() {
  // Reset before sending, so later writes go straight through even when send_held throws.
  hold_ = false;
  send_held();
}

// held_ is declared before stack_ and so is built first. Both use the same transport, which lets
// hold_sends act beneath the protocol.
ThriftClient::ThriftClient(const std::string& host, int port)
    : held_(make_socket(host, port)), stack_(make_client_stack(held_)) {}

ThriftClient::~ThriftClient() { settle(); }

void ThriftClient::run_in_background(std::function<void(DedupServiceClient&)> job) {
  // Assigning to a std::thread that is still joinable terminates the process, so the previous job
  // is joined first.
  settle();
  job_ = dedup_util::start_signal_free_thread([this, job = std::move(job)] {
    try {
      job(*stack_.client);
    } catch (...) {
      // An exception leaving the thread's function would terminate the process. The caller reads
      // this field only after the join, so it needs no lock.
      job_failure_ = std::current_exception();
    }
  });
}

void ThriftClient::settle() noexcept {
  if (job_.joinable()) job_.join();
}

std::exception_ptr ThriftClient::take_background_failure() noexcept {
  settle();
  read_owed_noexcept();
  return std::exchange(job_failure_, nullptr);
}

std::exception_ptr ThriftClient::take_job_failure() noexcept {
  settle();
  return std::exchange(job_failure_, nullptr);
}

void ThriftClient::read_owed() {
  settle();
  // A refused append still has its reply in line: the ones behind it are read
  // too, so the connection stays in step. A broken transport ends the reading.
  std::exception_ptr first;
  while (owed_ > 0) {
    try {
      stack_.client->recv_append();
    } catch (const TTransportException&) {
      // No more replies come over a broken transport; zeroing the count keeps later calls from
      // waiting for them. This exception is thrown even if a refusal was found earlier.
      owed_ = 0;
      throw;
    } catch (...) {
      if (!first) first = std::current_exception();
    }
    // With three owed and the second refused, all three are read, owed_ ends at 0 and the second
    // one's exception is thrown.
    --owed_;
  }
  if (first) std::rethrow_exception(first);
}

void ThriftClient::read_owed_noexcept() noexcept {
  if (owed_ == 0) return;
  try {
    read_owed();
  } catch (...) {
    // A failure of the job itself is kept in preference to one found in its replies.
    if (!job_failure_) job_failure_ = std::current_exception();
  }
}

void ThriftClient::close() noexcept {
  // The job may still be sending and adding to owed_, so it must end before the count is reset and
  // the transport closed.
  settle();
  owed_ = 0;  // their replies can no longer arrive
  try {
    stack_.transport->close();
  } catch (...) {
    // Closing a broken socket can only fail to say goodbye.
  }
}

DedupClientStruct::DedupClientStruct() {
  readbuffer.reserve(kReadBlockSize);
}

// The background job reads this session's batch: it ends before the batch goes,
// and the server has answered its appends.
DedupClientStruct::~DedupClientStruct() {
  if (thrift) (void)thrift->take_background_failure();
}

DedupClientStruct DedupClient;
bool bNoError = false;
char g_dedupLastError[2048] = "";
dedup_log_handler_t* log_hdl = default_log_hdl;

const char* default_log_prefix_hdl(dedup_loglevel_t level) {
  switch (level) {
    case DEDUP_DEBUG:
      return "DEBUG";
    case DEDUP_INFO:
      return "INFO ";
    case DEDUP_ERROR:
      return "ERROR";
    case DEDUP_ASSERTFAIL:
      return "ARROR";
  }
  return "LEVELERR";
}

void default_log_hdl(dedup_loglevel_t level, const char* message) {
  std::fprintf(stderr, "%s %s\n", default_log_prefix_hdl(level), message);
  std::fflush(stderr);
}

void no_log_hdl(dedup_loglevel_t, const char*) {}

void log(dedup_loglevel_t level, const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, 1023, format, ap);  // at most 1022 characters
  va_end(ap);
  // buf lives in this stack frame, so a handler that needs the message later must copy it.
  log_hdl(level, buf);
}

const char* source_file_name(const std::source_location& where) {
  const char* path = where.file_name();
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::string printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // The cast keeps bytes from 0x80 up, and so UTF-8 text; as signed chars they would be negative
    // and become '?'. "a\nb" turns into "a?b".
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

namespace {

template <typename... A>
void set_last_error(const char* format, A... args) {
  std::snprintf(g_dedupLastError, sizeof g_dedupLastError, format, args...);
}

template <typename... A>
std::string line_of(const char* format, A... args) {
  char buf[1024];
  std::snprintf(buf, 1023, format, args...);
  return buf;
}

template <typename T>
bool is(const TException& e) {
  // Also matches types derived from T, so the first hit in a series of checks decides.
  return dynamic_cast<const T*>(&e) != nullptr;
}

// The log line of an interface exception that names only the problem.
const char* problem_line(const TException& e) {
  struct Row {
    bool (*is)(const TException&);
    const char* line;
  };
  // Each format takes exactly a file name and a line number, because ThriftException passes
  // nothing else; a new row must do the same.
  static const Row rows[] = {
      {is<ObjectExistsException>, "%s:%i: Dedup server detected object exists problem"},
      {is<PageFileNotFoundException>, "%s:%i: Dedup server detected page not found problem"},
      {is<UnsupportedLogMessageLevel>, "%s:%i: Dedup server detected unsupported log message level problem"},
      {is<ReplicationSessionNotFoundException>,
       "%s:%i: Dedup server detected replication session not found exception problem"},
      {is<TooManySessionsException>, "%s:%i: Dedup server detected a session problem"},
      {is<TooManyLogMessages>, "%s:%i: Dedup server detected too many log messages problem"},
      {is<SessionNotFound>, "%s:%i: Dedup server detected a session not found problem"},
      {is<Issue246Exception>, "%s:%i: Dedup server detected a issue236problem"},
      {is<RetryLaterException>, "%s:%i: Dedup server detected a retry later problem"},
      {is<DataCorruptionException>, "%s:%i: Dedup server detected a data corruption problem"},
      {is<ServerInShutdownException>, "%s:%i: Server in shutdown"},
  };
  for (const Row& r : rows) {
    if (r.is(e)) return r.line;
  }
  return nullptr;
}

}  // namespace

void ThriftException(const TException& e, const char* file, int line, const char* msg,
                     DedupClientStruct& session) {
  std::string type = exception_type_name(e);
  std::string description = printable(exception_description(e));
  // The general text is set first; branches that know more overwrite it, the others leave it.
  set_last_error("%s:%i [%s] %s", file, line, type.c_str(), msg);

  std::string text;
  if (const auto* t = dynamic_cast<const TTransportException*>(&e)) {
    const char* format = t->getType() == TTransportException::TIMED_OUT
                             ? "%s:%i: upstream server ran into timeout: %s"
                             : "%s:%i: transport-level error: %s";
    text = line_of(format, file, line, description.c_str());
    set_last_error("%s:%i [TTransportException - %s] %s", file, line, description.c_str(), msg);
    // Joins the job and forgets the owed replies. thrift itself stays set, and connect returns -1
    // for as long as it is.
    if (session.thrift) session.thrift->close();
  } else if (dynamic_cast<const TApplicationException*>(&e)) {
    text = line_of("%s:%i: %s: %s", file, line, msg, description.c_str());
    set_last_error("%s:%i [TApplicationException - %s] %s", file, line, description.c_str(), msg);
  } else if (const auto* c = dynamic_cast<const ChunkNotFoundException*>(&e)) {
    text = line_of("%s:%i: Dedup server detected a data problem. pageId=%i", file, line,
                   static_cast<int>(c->pageId));
    set_last_error("%s:%i [%s - %d] %s", file, line, type.c_str(), static_cast<int>(c->pageId), msg);
  } else if (const auto* o = dynamic_cast<const ObjectNotFound*>(&e)) {
    std::string id = printable(o->objectId);
    text = line_of("%s:%i: Object not found: %s", file, line, id.c_str());
    set_last_error("%s:%i [%s - %s] %s", file, line, type.c_str(), id.c_str(), msg);
  } else if (const auto* n = dynamic_cast<const Nq8EmergencyStateException*>(&e)) {
    text = line_of("%s:%i: Nq8 emergency state. %s", file, line, printable(n->message).c_str());
  } else if (const auto* s = dynamic_cast<const CouldNotStartSnapshotException*>(&e)) {
    text = line_of("%s:%i: Could not start/stop snapshot of repository - %s", file, line,
                   printable(s->message).c_str());
  } else if (const auto* s3 = dynamic_cast<const S3IllegalStateException*>(&e)) {
    text = line_of("%s:%i: s3 exception - %s", file, line, printable(s3->message).c_str());
  } else if (const char* format = problem_line(e)) {
    text = line_of(format, file, line);
  } else {
    text = g_dedupLastError;
  }
  // The text may contain percent signs from the server, so it is passed as an argument and not as
  // the format. bNoError silences only the log line; the last error is already set.
  if (!bNoError) log(DEDUP_ERROR, "%s", text.c_str());
}

void StdException(const std::exception& e, const char* file, int line, const char* msg) {
  std::string type = exception_type_name(e);
  std::string description = printable(exception_description(e));
  set_last_error("%s:%i [%s - %s] %s", file, line, type.c_str(), description.c_str(), msg);
  if (!bNoError) log(DEDUP_ERROR, "%s:%i: %s. Exception caught: %s", file, line, msg, description.c_str());
}

void Exception(const char* file, int line, const char* msg) {
  set_last_error("%s:%i %s Unknown exception caught", file, line, msg);
}

int DedupClientStruct::connect(const char* host, int port) {
  if (thrift) return -1;
  bool ok = guard("error while connecting with upstream", [&] {
    // Assigned before open, so that when open throws a transport error ThriftException finds the
    // client and closes it.
    thrift = std::make_shared<ThriftClient>(host, port);
    thrift->open();
  });
  return ok ? 0 : -1;
}

void DedupClientStruct::drop_connection() {
  hasher_.stop();
  // Requires a non-null thrift. The close also joins the background job, so nothing is still
  // reading the sent batch afterwards.
  thrift->close();
  thrift.reset();
  openmode = UNDEFINED;
}

}  // namespace q4dedup

using q4dedup::DedupClient;

using q4dedup::flat;

extern "C" {

int dedup_connect(const char* hostname, int port) {
  return flat(-1, [&] { return DedupClient.connect(hostname, port); });
}

int dedup_checkhost_win(const char*, int) { return 0; }

int dedup_set_receive_timeout(int seconds) {
  // Used to read the setting, which only the swap returns; the placeholder stays installed until
  // the second call, so that call must follow. connect_ms is carried over unchanged.
  q4dedup::ClientTimeouts t = q4dedup::set_client_timeouts({});
  const int before = t.recv_ms / 1000;
  // 30 gives 30000 ms for both directions; zero or a negative value brings back the defaults. Only
  // connections made later are affected.
  const int ms = seconds > 0 ? seconds * 1000 : q4dedup::ThriftClient::RECV_TIMEOUT;
  t.send_ms = seconds > 0 ? seconds * 1000 : q4dedup::ThriftClient::SEND_TIMEOUT;
  t.recv_ms = ms;
  q4dedup::set_client_timeouts(t);
  return before;
}

void dedup_no_error(int no_error) { q4dedup::bNoError = no_error != 0; }

// The handler must not be null, since log calls it unchecked.
void dedup_set_log_handler(dedup_log_handler_t* handler) { q4dedup::log_hdl = handler; }

void dedup_log(dedup_loglevel_t level, const char* message) { q4dedup::log_hdl(level, message); }

dedup_log_handler_t* dedup_disable_log(void) {
  // Handed back so that the caller can reinstall it with dedup_set_log_handler.
  dedup_log_handler_t* old = q4dedup::log_hdl;
  q4dedup::log_hdl = q4dedup::no_log_hdl;
  return old;
}

}  // extern "C"
