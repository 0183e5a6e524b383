// The connection where no server answers: nothing listening, a listener that never speaks, a
// name that leads nowhere. Each ends as "cannot reach", within the connection's timeout, on
// Linux and under wine alike.
#include <gtest/gtest.h>

#include <chrono>

#include "Connection.h"
#include "LoopbackListener.h"

namespace {

using namespace std::chrono_literals;

double SecondsSince(TServerClock::time_point start) {
  return std::chrono::duration<double>(TServerClock::now() - start).count();
}

TServerUrl Url(const std::string& host, int port, int timeoutS = 5) {
  return ParseServerUrl(
      "host=" + host + " port=" + std::to_string(port) +
      " dbname=vestrel user=bancada2 sslmode=disable connect_timeout=" + std::to_string(timeoutS));
}

TEST(ConnectionOffline, NothingListeningIsCannotReachAtOnce) {
  const int port = TLoopbackListener::ClosedPort();
  TServerConnection c(Url("127.0.0.1", port));
  const auto start = TServerClock::now();
  EXPECT_FALSE(ConnectAndWait(c));
  EXPECT_LT(SecondsSince(start), 2.0) << "a refusal is news at once, not a timeout";
  EXPECT_EQ(c.State(), TServerState::Failed);
  EXPECT_EQ(c.Error().Fault, TServerFault::CannotReach) << c.Error().Message;
  EXPECT_NE(c.Error().Message.find("refused"), std::string::npos) << c.Error().Message;
}

TEST(ConnectionOffline, AHostNameIsLookedUpOffTheCallersThread) {
  const int port = TLoopbackListener::ClosedPort();
  TServerConnection c(Url("localhost", port));
  c.Connect();
  // The lookup is under way on its own thread: Connect() came back, and there is its handle
  // to wait on.
  EXPECT_EQ(c.State(), TServerState::LookingUp);
  const TServerWait wait = c.Wait();
  EXPECT_NE(wait.Lookup, NullPortHandle);
  ASSERT_TRUE(wait.Deadline);
  EXPECT_LE(*wait.Deadline - TServerClock::now(), 5s);
  EXPECT_TRUE(RunUntil(c, [&] { return c.State() == TServerState::Failed; }));
  EXPECT_EQ(c.Error().Fault, TServerFault::CannotReach) << c.Error().Message;
  EXPECT_NE(c.Error().Message.find("refused"), std::string::npos) << c.Error().Message;
}

TEST(ConnectionOffline, AServerThatNeverAnswersCostsTheConnectTimeout) {
  TLoopbackListener silent;
  TServerConnection c(Url("127.0.0.1", silent.Port(), 1));
  const auto start = TServerClock::now();
  EXPECT_FALSE(ConnectAndWait(c));
  const double spent = SecondsSince(start);
  EXPECT_GE(spent, 0.9);
  EXPECT_LT(spent, 2.0) << "connect_timeout=1, libpq's own left aside";
  EXPECT_EQ(c.Error().Fault, TServerFault::CannotReach) << c.Error().Message;
  EXPECT_NE(c.Error().Message.find("timeout"), std::string::npos) << c.Error().Message;
}

TEST(ConnectionOffline, ALookupThatHangsCostsTheConnectTimeout) {
  // The reserved .invalid domain: the resolver answers at once, or (no network, no DNS
  // server answering) never; either way the connection is given up in time.
  TServerConnection c(Url("vestrel-test.invalid", 5432, 1));
  const auto start = TServerClock::now();
  EXPECT_FALSE(ConnectAndWait(c));
  EXPECT_LT(SecondsSince(start), 2.0);
  EXPECT_EQ(c.Error().Fault, TServerFault::CannotReach) << c.Error().Message;
  EXPECT_NE(c.Error().Message.find("vestrel-test.invalid"), std::string::npos) << c.Error().Message;
}

TEST(ConnectionOffline, QueriesWaitingGetTheConnectionsFailure) {
  TServerConnection c(Url("127.0.0.1", TLoopbackListener::ClosedPort()));
  std::vector<TServerFault> replies;
  const auto note = [&](TServerResult r) { replies.push_back(r.Error().Fault); };
  // A query on a closed connection starts it; a second waits its turn.
  c.Query("SELECT 1", {}, note);
  EXPECT_NE(c.State(), TServerState::Closed);
  c.Query("SELECT 2", {}, note);
  EXPECT_TRUE(RunUntil(c, [&] { return replies.size() == 2; }));
  EXPECT_EQ(replies, (std::vector{TServerFault::CannotReach, TServerFault::CannotReach}));

  // On a failed connection a query gets the failure, from Advance() and not from Query().
  c.Query("SELECT 3", {}, note);
  EXPECT_EQ(replies.size(), 2u);
  const std::optional<TServerClock::time_point> deadline = c.Wait().Deadline;
  ASSERT_TRUE(deadline);
  EXPECT_LE(*deadline, TServerClock::now());
  c.Advance();
  EXPECT_EQ(replies.size(), 3u);
  EXPECT_FALSE(c.Pending());
}

TEST(ConnectionOffline, AReplyMayDestroyItsConnection) {
  auto c = std::make_unique<TServerConnection>(Url("127.0.0.1", TLoopbackListener::ClosedPort()));
  TServerConnection* raw = c.get();
  int calls = 0;
  c->Query("SELECT 1", {}, [&](TServerResult) {
    ++calls;
    c.reset();
  });
  c->Query("SELECT 2", {}, [&](TServerResult) { ++calls; });
  RunUntil(*raw, [&] { return c == nullptr; });
  EXPECT_EQ(calls, 1) << "the second reply went with its connection";
}

}  // namespace
