// The server-side processor: dispatch, error replies and hooks, checked on
// the bytes it writes.
#include <gtest/gtest.h>

#include <stdexcept>

#include <thrift/TProcessor.h>
#include <thrift/transport/TBufferTransports.h>

#include "dedup_processor.hpp"
#include "dedup_wire.hpp"
#include "wire_bytes.hpp"

using apache::thrift::transport::TMemoryBuffer;
using namespace wire;

namespace {

// Gives one handler method to each kind of reply: a plain result, a declared exception, an
// undeclared one and a standard one. Methods not overridden, such as stopService, come from the
// null service.
class TestHandler : public q4dedup::DedupServiceNull {
 public:
  void getVersion(std::string& out) override {
    if (throw_session_not_found) throw q4dedup::SessionNotFound();
    out = "1.2";
  }
  // Widened before doubling, so large day counts do not overflow. The table sends 4 and expects 8,
  // and a missing argument arrives as 0.
  int64_t deleteTrash(int32_t days) override { return int64_t(days) * 2; }
  int32_t startDedup(const std::string& name) override {
    if (name == "full") {
      q4dedup::Nq8EmergencyStateException e;
      e.message = "disk";
      throw e;
    }
    return 5;
  }
  // Throws without touching the result string, so the reply must hold the exception field alone.
  void recover(std::string&, int32_t, int32_t) override {
    q4dedup::ChunkNotFoundException e;
    e.checksum = "c";
    e.pageId = 9;
    throw e;
  }
  bool startFullGc(int32_t) override { throw std::runtime_error("disk full"); }
  bool throw_session_not_found = false;
};

// Notes the hooks in the order the processor calls them, along with the byte counts it reports.
class RecordingEvents : public apache::thrift::TProcessorEventHandler {
 public:
  // The comma expression records the call first and then returns this object as the context.
  void* getContext(const char* fn, void*) override { return note("getContext", fn), this; }
  void freeContext(void*, const char* fn) override { note("freeContext", fn); }
  void preRead(void*, const char* fn) override { note("preRead", fn); }
  void postRead(void*, const char* fn, uint32_t n) override { note("postRead", fn), read_bytes = n; }
  void preWrite(void*, const char* fn) override { note("preWrite", fn); }
  void postWrite(void*, const char* fn, uint32_t n) override { note("postWrite", fn), written = n; }
  void handlerError(void*, const char* fn) override { note("handlerError", fn); }
  // Compares the name on each hook, so expected_name has to be set before a message is served.
  void note(const char* hook, const char* fn) {
    calls.push_back(hook);
    EXPECT_EQ(fn, expected_name);
  }
  std::vector<std::string> calls;
  std::string expected_name;
  uint32_t read_bytes = 0;
  uint32_t written = 0;
};

// Sends one framed call through a new processor over memory buffers and returns the raw reply,
// frame included. process is expected to return true for error replies as well, since those are
// written as ordinary messages.
std::string serve(std::shared_ptr<TestHandler> h, const std::string& call,
                  std::shared_ptr<apache::thrift::TProcessorEventHandler> events = nullptr) {
  auto in_mem = std::make_shared<TMemoryBuffer>();
  in_mem->write(reinterpret_cast<const uint8_t*>(call.data()), static_cast<uint32_t>(call.size()));
  auto cfg = q4dedup::make_wire_configuration();
  auto in_t = std::make_shared<q4dedup::FrameTransport>(in_mem, cfg);
  auto out_mem = std::make_shared<TMemoryBuffer>();
  auto out_t = std::make_shared<q4dedup::FrameTransport>(out_mem, cfg);
  q4dedup::DedupProcessor p(h);
  if (events) p.setEventHandler(events);
  EXPECT_TRUE(p.process(q4dedup::make_binary_protocol(in_t), q4dedup::make_binary_protocol(out_t), nullptr));
  return out_mem->getBufferAsString();
}

}  // namespace

// Compares complete reply bytes. Most expectations are built with the same helpers as the calls,
// while two rows spell out raw bytes, so an error in the helpers cannot hide itself.
TEST(Processor, RepliesAsTable) {
  auto h = std::make_shared<TestHandler>();
  struct Case {
    const char* what;
    std::string call;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"unknown method foo, seq 7", message(CALL, "foo", stop(), 7),
       hex("00 00 00 38 80 01 00 03 00 00 00 03 66 6f 6f 00 00 00 07 0b 00 01 00 00 00 1a") +
           "Invalid method name: 'foo'" + hex("08 00 02 00 00 00 01 00")},
      {"case differs", message(CALL, "GetVersion", stop(), 1),
       message(EXCEPTION, "GetVersion", app_exception("Invalid method name: 'GetVersion'", 1), 1)},
      {"empty name", message(CALL, "", stop(), 1),
       message(EXCEPTION, "", app_exception("Invalid method name: ''", 1), 1)},
      {"REPLY type", message(REPLY, "getVersion", f_str(0, "x") + stop(), 3),
       message(EXCEPTION, "getVersion", app_exception("", 2), 3)},
      {"EXCEPTION type", message(EXCEPTION, "nothing", app_exception("m", 1), 4),
       message(EXCEPTION, "nothing", app_exception("", 2), 4)},
      {"ONEWAY served as call", message(ONEWAY, "getVersion", stop(), 5),
       message(REPLY, "getVersion", f_str(0, "1.2") + stop(), 5)},
      {"stopService, seq 7", message(CALL, "stopService", stop(), 7),
       hex("00 00 00 18 80 01 00 02 00 00 00 0b") + "stopService" + hex("00 00 00 07 00")},
      {"negative seq echoed", message(CALL, "deleteTrash", f_i32(1, 4) + stop(), -2),
       message(REPLY, "deleteTrash", f_i64(0, 8) + stop(), -2)},
      {"missing argument gets its default", message(CALL, "deleteTrash", stop()),
       message(REPLY, "deleteTrash", f_i64(0, 0) + stop())},
      {"argument of another type and unknown id skipped",
       message(CALL, "deleteTrash", f_str(1, "x") + f_struct(9, f_i32(1, 1) + stop()) + stop()),
       message(REPLY, "deleteTrash", f_i64(0, 0) + stop())},
      {"declared exception id 6", message(CALL, "startDedup", f_str(1, "full") + stop()),
       message(REPLY, "startDedup", f_struct(6, f_str(1, "disk") + stop()) + stop())},
      {"recover ChunkNotFound is field 7 alone", message(CALL, "recover", f_i32(1, 1) + f_i32(2, 5) + stop()),
       message(REPLY, "recover", f_struct(7, f_str(1, "c") + f_i32(2, 9) + stop()) + stop())},
      {"standard exception", message(CALL, "startFullGc", f_i32(1, 5) + stop(), 2),
       message(EXCEPTION, "startFullGc", app_exception("disk full", 0), 2)},
  };
  for (const auto& tc : cases) EXPECT_EQ(serve(h, tc.call), tc.reply) << tc.what;

  // Set only after the table, whose rows expect the version text from this same handler. The
  // exception is not declared for getVersion, so it comes back as an application exception and not
  // as a result field.
  h->throw_session_not_found = true;
  EXPECT_EQ(serve(h, message(CALL, "getVersion", stop(), 1)),
            message(EXCEPTION, "getVersion", app_exception("Default TException.", 0), 1));
}

// Checks three paths: success, a standard exception and a declared exception.
TEST(Processor, HookOrder) {
  auto h = std::make_shared<TestHandler>();
  auto ev = std::make_shared<RecordingEvents>();
  ev->expected_name = "DedupService.getVersion";
  std::string call = message(CALL, "getVersion", stop());
  std::string reply = serve(h, call, ev);
  EXPECT_EQ(ev->calls, (std::vector<std::string>{"getContext", "preRead", "postRead", "preWrite",
                                                 "postWrite", "freeContext"}));
  // Both counts cover the whole message with its frame header, not just the payload.
  EXPECT_EQ(ev->read_bytes, call.size());
  EXPECT_EQ(ev->written, reply.size());

  ev->calls.clear();
  ev->expected_name = "DedupService.startFullGc";
  // A standard exception replaces the two write hooks with handlerError, although an error reply
  // is still sent. The context is freed in either case.
  serve(h, message(CALL, "startFullGc", f_i32(1, 1) + stop()), ev);
  EXPECT_EQ(ev->calls, (std::vector<std::string>{"getContext", "preRead", "postRead", "handlerError",
                                                 "freeContext"}));

  ev->calls.clear();
  ev->expected_name = "DedupService.startDedup";
  // A declared exception is part of the normal result, so the hooks run as they do on success and
  // handlerError stays silent.
  serve(h, message(CALL, "startDedup", f_str(1, "full") + stop()), ev);
  EXPECT_EQ(ev->calls, (std::vector<std::string>{"getContext", "preRead", "postRead", "preWrite",
                                                 "postWrite", "freeContext"}));
}

// The processor borrows its handler from the factory and must give it back exactly once, when the
// processor is destroyed.
TEST(Processor, FactoryReturnsHandlerOnRelease) {
  struct Factory : q4dedup::DedupServiceIfFactory {
    // Each handler is allocated here and deleted in releaseHandler, so a missing release would
    // show in the counter and also leak.
    q4dedup::DedupServiceIf* getHandler(const apache::thrift::TConnectionInfo&) override {
      ++given;
      return new TestHandler();
    }
    void releaseHandler(q4dedup::DedupServiceIf* h) override {
      ++released;
      delete h;
    }
    int given = 0;
    int released = 0;
  };
  auto f = std::make_shared<Factory>();
  q4dedup::DedupProcessorFactory pf(f);
  {
    // p is the only owner of the processor. Leaving the block destroys it, which is what raises
    // released from 0 to 1.
    auto p = pf.getProcessor(apache::thrift::TConnectionInfo{});
    EXPECT_NE(dynamic_cast<q4dedup::DedupProcessor*>(p.get()), nullptr);
    EXPECT_EQ(f->given, 1);
    EXPECT_EQ(f->released, 0);
  }
  EXPECT_EQ(f->released, 1);
}
