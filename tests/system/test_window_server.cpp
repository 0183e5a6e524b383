// The window sending its records to the workshop's server in the background: the real window
// offscreen against the real simulator and a real PostgreSQL 15 (tests/server/PgServer.h) over
// TLS; the records list's line and column; a server stopped, and one that accepts and never
// answers, while the window goes on at its own pace; and no server named, where nothing of it
// exists.
#include <QAbstractItemModel>
#include <QAction>
#include <QLabel>
#include <QTableView>
#include <QTimer>

#include <chrono>
#include <optional>
#include <set>

#include "Connection.h"
#include "Journal.h"
#include "LoopbackListener.h"
#include "Outbox.h"
#include "OutboxSend.h"
#include "PgServer.h"
#include "RecordsDialog.h"
#include "ServerSchema.h"
#include "ServerSync.h"
#include "SystemFixture.h"

namespace {

TPgServer* Server = nullptr;

// The window of each test keeps its records in a journal of the test's own, reads an empty
// settings file, and finds its server (if any) in VESTREL_SERVER: all set before SetUp makes
// the window.
class WindowServerTest : public SystemTest {
 protected:
  explicit WindowServerTest(const std::string& url = {}) {
    std::fclose(std::fopen(SettingsFile.c_str(), "w"));
    qputenv("VESTREL_RECORDS", QByteArray::fromStdString(Journal));
    qputenv("VESTREL_CONFIG", QByteArray::fromStdString(SettingsFile));
    if (url.empty())
      qunsetenv("VESTREL_SERVER");
    else
      qputenv("VESTREL_SERVER", QByteArray::fromStdString(url));
  }
  ~WindowServerTest() override {
    for (const auto& [name, value] : Old)
      if (value.isNull())
        qunsetenv(name);
      else
        qputenv(name, value);
  }

  TServerSync* Sync() const { return form->findChild<TServerSync*>(); }
  void KeepForcedRecord(const char* pulses) {
    form->Edit2->setText(QString::fromLatin1(pulses));
    const int before = BoxCount(ForcedText);
    Press(form->Button6);
    ASSERT_TRUE(WaitUntil([&] { return BoxCount(ForcedText) == before + 1; })) << BoxList();
  }
  // The list as the operator opens it (Ctrl+R, the window's own action).
  TRecordsDialog* List() {
    for (QAction* a : form->actions())
      if (a->text() == QStringLiteral("Registros de calibração…")) a->trigger();
    return form->findChild<TRecordsDialog*>();
  }
  // The "Servidor" column, newest record first.
  static std::vector<QString> SentColumn(const TRecordsDialog& list) {
    const auto* model = list.Table->model();
    std::vector<QString> texts;
    const int last = model->columnCount() - 1;
    EXPECT_EQ(model->headerData(last, Qt::Horizontal).toString(), QStringLiteral("Servidor"));
    for (int row = 0; row < model->rowCount(); ++row)
      texts.push_back(model->index(row, last).data().toString());
    return texts;
  }

  const std::string Journal = dir / "records.sqlite";
  const std::string SettingsFile = dir / "vestrel.toml";
  const std::vector<std::pair<const char*, QByteArray>> Old{
      {"VESTREL_RECORDS", qgetenv("VESTREL_RECORDS")},
      {"VESTREL_CONFIG", qgetenv("VESTREL_CONFIG")},
      {"VESTREL_SERVER", qgetenv("VESTREL_SERVER")}};
};

std::string StationUrl() {
  return Server->Url("bancada", "vestrel",
                     "sslmode=verify-full sslrootcert=" + Server->CaFile() + " connect_timeout=2");
}

// The ids the server holds of the journal's station.
std::set<int64_t> HeldIds(const std::string& journalFile) {
  TJournal journal(journalFile, "test", "0");
  const std::string station = TOutbox(journal).Station();
  TServerConnection auditor(ParseServerUrl(
      Server->Url("auditora", "vestrel", "sslmode=verify-full sslrootcert=" + Server->CaFile())));
  const TServerResult r = QueryAndWait(
      auditor, "SELECT id FROM vestrel.calibration_record WHERE station = $1::uuid", {station});
  EXPECT_TRUE(r.Ok()) << r.Error().Message;
  std::set<int64_t> ids;
  for (int i = 0; i < r.Rows(); ++i) ids.insert(std::stoll(*r.Value(i, 0)));
  return ids;
}

class WindowWithServer : public WindowServerTest {
 protected:
  static void SetUpTestSuite() {
    Server = new TPgServer();
    Server->AddRole("dono", "CREATEROLE");
    Server->Sql("CREATE DATABASE vestrel OWNER dono");
    TServerConnection owner(ParseServerUrl(Server->Url("dono", "vestrel")));
    ServerInit(owner);
    Server->AddRole("bancada", "IN ROLE vestrel_station");
    Server->AddRole("auditora", "IN ROLE vestrel_auditor");
    const TServerResult r = QueryAndWait(
        owner, "INSERT INTO vestrel.workshop_member VALUES ('bancada', 'Oficina Centro')");
    if (!r.Ok()) throw std::runtime_error(r.Error().Message);
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  WindowWithServer() : WindowServerTest(StationUrl()) {}
};

// A record kept reaches the server on its own, the list says so; with the server stopped the
// next one waits, the line says why, and the next try is left for later.
TEST_F(WindowWithServer, RecordsReachTheServerAndTheListSaysWhichWait) {
  ASSERT_NE(Sync(), nullptr);
  StartSim({});
  OpenSim();
  WaitForFirstStatus();
  KeepForcedRecord("1234");
  ASSERT_TRUE(WaitUntil([&] { return HeldIds(Journal).size() == 1; }, 15000))
      << "the record did not reach the server";
  ASSERT_TRUE(WaitUntil([&] { return !Sync()->Sending(); }));

  TRecordsDialog* list = List();
  ASSERT_NE(list->ServerLine, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return SentColumn(*list) == std::vector<QString>{"enviado"}; }))
      << SentColumn(*list).front().toStdString();
  EXPECT_TRUE(list->ServerLine->text().startsWith(
      QStringLiteral("Servidor: 0 registros aguardando envio; último contato ")))
      << list->ServerLine->text().toStdString();

  Server->Stop();
  KeepForcedRecord("1500");
  // The list follows the window's records and its contacts by itself.
  ASSERT_TRUE(WaitUntil(
      [&] { return list->ServerLine->text().contains(QStringLiteral("o servidor não responde")); },
      15000))
      << list->ServerLine->text().toStdString();
  EXPECT_EQ(list->ServerLine->text(),
            QStringLiteral("Servidor: 1 registro aguardando envio; o servidor não responde "
                           "(127.0.0.1:%1)")
                .arg(Server->Port()));
  EXPECT_EQ(SentColumn(*list), (std::vector<QString>{"aguardando envio", "enviado"}));
  // Tried again once the while after a failed contact is over, as vestrel-cli would.
  EXPECT_TRUE(Sync()->RetryTimer.isActive());
  EXPECT_GT(Sync()->RetryTimer.remainingTime(), 25000);

  // A record kept within that while is not tried at once either.
  KeepForcedRecord("1600");
  ASSERT_TRUE(WaitUntil([&] { return SentColumn(*list).size() == 3; }));
  EXPECT_FALSE(Sync()->Sending());
  EXPECT_TRUE(list->ServerLine->text().startsWith(
      QStringLiteral("Servidor: 2 registros aguardando envio; o servidor não responde")))
      << list->ServerLine->text().toStdString();

  // The server back and the while over: both wait no longer.
  Server->Start();
  {
    TJournal journal(Journal, "test", "0");
    TOutbox(journal).ContactFailed(NowUtcMs() - 31000, "made older by the test");
  }
  Sync()->SendNow();
  ASSERT_TRUE(WaitUntil([&] { return HeldIds(Journal).size() == 3; }, 15000));
  ASSERT_TRUE(WaitUntil([&] {
    return list->ServerLine->text().startsWith(
        QStringLiteral("Servidor: 0 registros aguardando envio; último contato "));
  })) << list->ServerLine->text().toStdString();
  EXPECT_EQ(SentColumn(*list), (std::vector<QString>{"enviado", "enviado", "enviado"}));
}

// A server that accepts and never answers: the window's own timers keep their pace the whole
// time the connection waits (a blocking call would hold them until it gave up), and then the
// record is shown waiting.
class WindowWithSilentServer : public WindowServerTest {
 protected:
  WindowWithSilentServer()
      : WindowServerTest("host=127.0.0.1 port=" + std::to_string(Silent.Port()) +
                         " dbname=vestrel user=bancada sslmode=disable connect_timeout=3") {}
  static inline TLoopbackListener Silent;
};

TEST_F(WindowWithSilentServer, TheWindowGoesOnWhileTheServerSaysNothing) {
  StartSim({});
  OpenSim();
  WaitForFirstStatus();
  KeepForcedRecord("1234");
  ASSERT_TRUE(WaitUntil([&] { return Sync()->Sending(); }));
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(20);
  // 50 ticks at 20 ms are a second of the three the connection waits: had the event loop been
  // held, none would have come before the sending ended.
  ASSERT_TRUE(WaitUntil([&] { return ticks >= 50 || !Sync()->Sending(); }, 15000));
  EXPECT_TRUE(Sync()->Sending()) << "the sending ended after " << ticks << " ticks";
  ASSERT_TRUE(WaitUntil([&] { return !Sync()->Sending(); }, 15000));

  TRecordsDialog* list = List();
  ASSERT_NE(list->ServerLine, nullptr);
  EXPECT_TRUE(list->ServerLine->text().startsWith(
      QStringLiteral("Servidor: 1 registro aguardando envio; o servidor não responde")))
      << list->ServerLine->text().toStdString();
  EXPECT_EQ(SentColumn(*list), std::vector<QString>{"aguardando envio"});
}

// No server named: no sending at all, no line, no column.
TEST_F(WindowServerTest, NoServerNamedNoneOfIt) {
  EXPECT_EQ(Sync(), nullptr);
  StartSim({});
  OpenSim();
  WaitForFirstStatus();
  KeepForcedRecord("1234");
  TRecordsDialog* list = List();
  EXPECT_EQ(list->ServerLine, nullptr);
  const auto* model = list->Table->model();
  ASSERT_TRUE(WaitUntil([&] { return model->rowCount() == 1; }));
  EXPECT_NE(model->headerData(model->columnCount() - 1, Qt::Horizontal).toString(),
            QStringLiteral("Servidor"));
  TJournal journal = TJournal::Reader(Journal);
  EXPECT_EQ(TOutbox(journal).WaitingCount(), 1) << "kept, and waiting for a server";
}

}  // namespace
