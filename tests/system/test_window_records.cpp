// The window's calibration records: what each request the operator sends leaves in a real
// journal, with the figures around it, written by the real window against the real simulator;
// a journal that cannot be written; the list of records behind the window's background menu and
// its keys, its CSV and its certificate; the vehicle the window asks for where the workshop
// wants it, and the correction of a record from the list; and the window writing while
// vestrel-cli runs write beside it.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>
#include <QUrl>

#include <algorithm>
#include <set>

#include "../app/VehicleQuestionWatch.h"
#include "Journal.h"
#include "Output.h"
#include "Process.h"
#include "RecordsDialog.h"
#include "RecordsTest.h"
#include "Spreadsheet.h"
#include "SystemFixture.h"
#include "VehicleDialogs.h"

namespace {

const QString WarningText = QStringLiteral("O registro desta calibração não pôde ser guardado.");

// Each test's window keeps its records in a journal of the test's own.
class WindowRecordsTest : public SystemTest {
 protected:
  WindowRecordsTest() : Journal(dir / "records.sqlite") { SetJournal(Journal); }
  ~WindowRecordsTest() override { qputenv("VESTREL_RECORDS", OldJournal); }

  void SetJournal(const std::string& file) {
    qputenv("VESTREL_RECORDS", QByteArray::fromStdString(file));
  }

  std::vector<TCalibrationRecord> OldestFirst() const {
    auto all = TJournal(Journal, "test", "0").Read();
    std::reverse(all.begin(), all.end());
    return all;
  }
  size_t RecordCount() const { return TJournal(Journal, "test", "0").Read().size(); }
  void WaitForRecords(size_t n) {
    ASSERT_TRUE(WaitUntil([&] { return RecordCount() >= n; }, 15000))
        << RecordCount() << " records, not " << n << "; boxes: " << BoxList();
  }

  void Force(const char* pulses) {
    form->Edit2->setText(QString::fromLatin1(pulses));
    Press(form->Button6);
  }

  const QByteArray OldJournal = qgetenv("VESTREL_RECORDS");
  const std::string Journal;
};

// Each kind of request the device accepts, with what it carries: the figure before from the
// last status shown, after from the first status after the acceptance, the run's count,
// distance and length.
TEST_F(WindowRecordsTest, AcceptedRequestsLeaveTheirRecords) {
  StartSim({"--speed", "720"});
  OpenSim();
  WaitForFirstStatus();
  EXPECT_FALSE(std::filesystem::exists(Journal)) << "the journal is opened at the first record";

  Force("1234");
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(ForcedText) == 1; })) << BoxList();
  WaitForRecords(1);

  StartRun("100");
  ASSERT_TRUE(WaitUntil([&] { return Pulses() > 0; })) << "the run did not count";
  WaitForRecords(2);
  Press(form->Button4);
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(SuccessText) == 1; })) << BoxList();
  WaitForRecords(3);
  const int figure = Figure();

  StartRun("50");
  ASSERT_TRUE(WaitUntil([&] { return form->Label10->text() == "Sim"; }));
  Press(form->Button5);
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(CancelledText) == 1; })) << BoxList();
  WaitForRecords(5);
  EXPECT_EQ(boxes.size(), 4u) << BoxList();  // the confirmation and three outcomes, no warning

  const auto all = OldestFirst();
  ASSERT_EQ(all.size(), 5u);
  for (const TCalibrationRecord& r : all) {
    EXPECT_EQ(r.Outcome, TOutcome::Accepted);
    EXPECT_EQ(r.Port, LinkPath());
    EXPECT_EQ(r.Program, "vestrel");
    EXPECT_EQ(r.Version, VESTREL_VERSION);
    EXPECT_EQ(r.UsbSerial, "") << "a pseudo-terminal is no listed adapter";
    EXPECT_GT(r.TimeUtcMs, 0);
  }
  EXPECT_EQ(all[0].Request, TRequestKind::Force);
  EXPECT_EQ(all[0].PulsesPerKm, 1234);
  EXPECT_EQ(all[0].FigureBefore, 0);
  EXPECT_EQ(all[0].FigureAfter, 1234);

  EXPECT_EQ(all[1].Request, TRequestKind::Start);
  EXPECT_EQ(all[1].Metres, 100);
  EXPECT_EQ(all[1].FigureBefore, std::nullopt);

  const TCalibrationRecord& finish = all[2];
  EXPECT_EQ(finish.Request, TRequestKind::Finish);
  EXPECT_EQ(finish.FigureBefore, 1234);
  EXPECT_EQ(finish.FigureAfter, figure);
  EXPECT_EQ(finish.Metres, 100);
  ASSERT_TRUE(finish.PulsesCounted && finish.RunSeconds);
  EXPECT_GT(*finish.PulsesCounted, 0);
  // The device's figure comes from its own count at the finish, which the last status before
  // it showed at most a second earlier.
  EXPECT_LE(*finish.PulsesCounted * 10, figure);
  EXPECT_GT(*finish.RunSeconds, 0);
  EXPECT_LT(*finish.RunSeconds, 120);

  EXPECT_EQ(all[3].Request, TRequestKind::Start);
  EXPECT_EQ(all[3].Metres, 50);
  EXPECT_EQ(all[4].Request, TRequestKind::Cancel);
  EXPECT_EQ(all[4].FigureAfter, std::nullopt);
}

// A refusal of each kind is recorded as such, with the figure before where it has one and none
// after: nothing changed it.
TEST_F(WindowRecordsTest, RefusalsAreRecorded) {
  StartSim({"--refuse-all"});
  OpenSim();
  WaitForFirstStatus();
  const struct {
    TFormAplicacao::THandler Press;
    TRequestKind Kind;
  } cases[] = {
      {&TFormAplicacao::Button3Click, TRequestKind::Start},
      {&TFormAplicacao::Button4Click, TRequestKind::Finish},
      {&TFormAplicacao::Button5Click, TRequestKind::Cancel},
      {&TFormAplicacao::Button6Click, TRequestKind::Force},
  };
  form->Edit2->setText("700");
  size_t n = 0;
  for (const auto& c : cases) {
    const size_t shown = boxes.size();
    ASSERT_TRUE(form->Invoke(c.Press));
    ASSERT_TRUE(WaitUntil([&] {
      return !boxes.empty() && boxes.size() > shown && boxes.back().Request.Type == mtError;
    })) << BoxList();
    WaitForRecords(++n);
  }
  const auto all = OldestFirst();
  ASSERT_EQ(all.size(), std::size(cases));
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].Request, cases[i].Kind);
    EXPECT_EQ(all[i].Outcome, TOutcome::Refused);
    EXPECT_EQ(all[i].FigureAfter, std::nullopt);
  }
  EXPECT_EQ(all[0].Metres, 20);
  EXPECT_EQ(all[1].FigureBefore, 0);
  EXPECT_EQ(all[1].PulsesCounted, std::nullopt) << "no run was going";
  EXPECT_EQ(all[3].PulsesPerKm, 700);
  EXPECT_EQ(all[3].FigureBefore, 0);
}

// The window waits for an answer as long as the connection lasts: a request sent again before
// its answer takes the place of the one before, which got none; closing the port ends the
// wait; losing the device is the device gone.
TEST_F(WindowRecordsTest, UnansweredRequestsAndALostDevice) {
  StartSim({"--drop", "1"});
  OpenSim();
  StartRun("300");
  StartRun("400");
  Press(form->Button2);  // "Fechar"
  WaitForRecords(2);

  OpenSim();
  form->Invoke(&TFormAplicacao::Button5Click);  // "Parar", with nothing to stop
  sim().Kill();
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); })) << "the loss was never reported";
  WaitForRecords(3);
  std::filesystem::remove(LinkPath());

  const auto all = OldestFirst();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Metres, 300);
  EXPECT_EQ(all[0].Outcome, TOutcome::NoAnswer);
  EXPECT_EQ(all[1].Metres, 400);
  EXPECT_EQ(all[1].Outcome, TOutcome::NoAnswer);
  EXPECT_EQ(all[2].Request, TRequestKind::Cancel);
  EXPECT_EQ(all[2].Outcome, TOutcome::DeviceGone);
  EXPECT_EQ(boxes.size(), 1u) << "one report of the loss, and no warning: " << BoxList();
}

// A journal that cannot be written costs the record, never the outcome: the outcome's box
// comes as always, and once it is closed one warning says why in Portuguese. Here the success
// box stays open until the status after it has come, while the record fails to be written.
TEST_F(WindowRecordsTest, AnUnwritableJournalWarnsAfterTheOutcome) {
  std::ofstream(dir / "file") << "x";  // where the journal's folder should be
  SetJournal(dir / "file/records.sqlite");
  StartSim({});
  OpenSim();
  WaitForFirstStatus();
  int openWithWarning = 0;
  answer = [&](const TBoxRequest& r) {
    if (r.Text == ForcedText) {
      EXPECT_TRUE(WaitUntil([&] { return form->Label7->text() == "4321"; }))
          << "no status came while the box was open";
      WaitUntil([] { return false; }, 300);
    }
    if (r.Type == mtWarning) openWithWarning = recorder.Open;
    return mrOk;
  };
  Force("4321");
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(WarningText) > 0; })) << BoxList();
  WaitUntil([] { return false; }, 1500);  // no second warning

  ASSERT_EQ(boxes.size(), 3u) << BoxList();
  EXPECT_EQ(boxes[0].Request.Text, ConfirmForcedText);
  EXPECT_EQ(boxes[1].Request.Text, ForcedText);
  const TBoxRequest& warning = boxes[2].Request;
  EXPECT_EQ(warning.Text, WarningText);
  EXPECT_EQ(warning.Type, mtWarning);
  EXPECT_EQ(warning.Caption, "Warning");
  EXPECT_TRUE(warning.InformativeText.contains(
      QStringLiteral("A pasta do diário de calibrações \u201C%1\u201D não pôde ser criada.")
          .arg(QString::fromStdString(dir / "file"))))
      << warning.InformativeText.toStdString();
  EXPECT_TRUE(warning.DetailedText.contains("could not make the folder"))
      << warning.DetailedText.toStdString();
  EXPECT_EQ(openWithWarning, 1) << "the warning opened over another box";
  EXPECT_EQ(Controls(), IdleControls);
}

// Records lost while boxes are open inside one another are all told in one warning, once the
// last box has closed: a cancel and a finish sent together, the finish's refusal coming while
// the cancel's box is open.
TEST_F(WindowRecordsTest, RecordsLostTogetherAreOneWarning) {
  std::ofstream(dir / "file") << "x";
  SetJournal(dir / "file/records.sqlite");
  StartSim({"--speed", "720"});
  OpenSim();
  StartRun("100");
  ASSERT_TRUE(WaitUntil([&] { return Controls() == RunControls; })) << BoxList();
  const QString refusedText =
      QStringLiteral("Erro ao calibrar o sensor, não houve contagem de pulsos.");
  answer = [&](const TBoxRequest& r) {
    if (r.Text == CancelledText) {
      EXPECT_TRUE(WaitUntil([&] { return BoxCount(refusedText) > 0; }));
    }
    return mrOk;
  };
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button5Click));
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button4Click));
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty() && boxes.back().Request.Type == mtWarning; }))
      << BoxList();
  WaitUntil([] { return false; }, 1500);  // no second warning

  ASSERT_EQ(boxes.size(), 4u) << BoxList();  // the start's loss is told on its own, at once
  EXPECT_EQ(boxes[0].Request.Text, WarningText);
  EXPECT_EQ(boxes[1].Request.Text, CancelledText);
  EXPECT_EQ(boxes[2].Request.Text, refusedText);
  EXPECT_EQ(boxes[3].Request.Text,
            QStringLiteral("Os registros destas calibrações não puderam ser guardados."));
  EXPECT_EQ(boxes[3].Request.DetailedText.count(QStringLiteral("could not make the folder")), 2);
}

// ---- the list of records ---------------------------------------------------------------------

// Opens the window's background menu where an operator right-clicks, and picks its one entry.
TRecordsDialog* OpenListFromMenu(TFormAplicacao& form, QString& entry) {
  QTimer::singleShot(0, [&entry] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || menu->actions().isEmpty()) return;
    entry = menu->actions().front()->text();
    menu->actions().front()->trigger();
    menu->close();
  });
  QWidget* background = form.Label5;  // a caption in the status group
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2),
                          background->mapToGlobal(QPoint(2, 2)));
  QCoreApplication::sendEvent(background, &click);
  return form.findChild<TRecordsDialog*>();
}

std::vector<QString> Column(const TRecordsDialog& list, int column) {
  std::vector<QString> texts;
  const auto* model = list.Table->model();
  for (int row = 0; row < model->rowCount(); ++row)
    texts.push_back(model->index(row, column).data().toString());
  return texts;
}

class RecordsListTest : public WindowRecordsTest {
 protected:
  void SetUp() override {
    WindowRecordsTest::SetUp();
    TJournal j(Journal, "test", "0");
    for (const TCalibrationRecord& r : EveryKindOfRecord()) ASSERT_TRUE(j.Record(r).Recorded);
    // No browser starts in a test: what would have been opened is kept here.
    SetFileOpener([this](const QUrl& file) {
      opened.push_back(file);
      return true;
    });
  }
  void TearDown() override {
    SetSaveFileAsker({});
    SetFileOpener({});
    WindowRecordsTest::TearDown();
  }
  // The file dialogs answer with these names.
  void SaveAs(const std::string& file) {
    SetSaveFileAsker([file](const QString&, const QString&, const QString&) {
      return QString::fromStdString(file);
    });
  }
  std::vector<QUrl> opened;  // the files opened in the browser
};

TEST_F(RecordsListTest, TheBackgroundMenuOpensTheListNewestFirst) {
  QString entry;
  TRecordsDialog* list = OpenListFromMenu(*form, entry);
  EXPECT_EQ(entry, QStringLiteral("Registros de calibração…"));
  ASSERT_NE(list, nullptr) << "no list opened";
  EXPECT_EQ(list->windowTitle(), QStringLiteral("Registros de calibração"));
  EXPECT_EQ(Column(*list, 0), (std::vector<QString>{"6", "5", "4", "3", "2", "1"}));
  const auto requests = Column(*list, 3);
  EXPECT_EQ(requests[4], QStringLiteral("Finalização de calibração manual"));
  EXPECT_EQ(Column(*list, 4)[3], QStringLiteral("Sem resposta do sensor"));
  EXPECT_EQ(Column(*list, 1)[5], QStringLiteral("05/03/2026 11:07:09"));
  EXPECT_EQ(Column(*list, 10)[4], QStringLiteral("41,5"));
  EXPECT_TRUE(list->Summary->text().startsWith(QStringLiteral("6 registros de calibração em")))
      << list->Summary->text().toStdString();
  EXPECT_TRUE(list->Table->editTriggers() == QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(list->CertificateButton->isEnabled()) << "no record chosen yet";

  // Asked again, the same list comes to the front.
  QString again;
  EXPECT_EQ(OpenListFromMenu(*form, again), list);
  EXPECT_EQ(form->findChildren<TRecordsDialog*>().size(), 1);
}

// The CSV holds what the list shows, read back by a CSV reader; the certificate is the chosen
// record's, its figures found in the page.
TEST_F(RecordsListTest, ExportsTheCsvAndACertificate) {
  QString entry;
  TRecordsDialog* list = OpenListFromMenu(*form, entry);
  ASSERT_NE(list, nullptr);
  const auto all = TJournal(Journal, "test", "0").Read();

  SaveAs(dir / "registros.csv");
  list->ExportButton->click();
  // The spreadsheet form (records --spreadsheet): its fields between semicolons, under the
  // list's titles.
  const std::string sheet = FileBytes(dir / "registros.csv");
  ASSERT_EQ(sheet.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark";
  const auto rows = ParseCsv(sheet.substr(3), ';');
  ASSERT_EQ(rows.size(), all.size() + 1);
  const auto keys = SpreadsheetColumnKeys();
  ASSERT_EQ(rows[0].size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(rows[0][i], FieldTitle(keys[i]));
  const auto column = [&](const char* key) {
    return size_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
  };
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(rows[i + 1][column("id")], std::to_string(all[i].Id));
    EXPECT_EQ(rows[i + 1][column("operator")], all[i].Operator);
    EXPECT_EQ(rows[i + 1][column("figure_after")],
              all[i].FigureAfter ? std::to_string(*all[i].FigureAfter) : "");
  }
  EXPECT_TRUE(list->Saved->text().contains("registros.csv"));

  list->Table->selectRow(4);  // record 2, the accepted finish
  ASSERT_TRUE(list->CertificateButton->isEnabled());
  SaveAs(dir / "certificado.html");
  list->CertificateButton->click();
  const std::string page = FileBytes(dir / "certificado.html");
  EXPECT_EQ(ElementText(page, "record-id"), "2");
  EXPECT_EQ(ElementText(page, "request"), "Finalização de calibração manual");
  EXPECT_EQ(ElementText(page, "figure-before"), "5000");
  EXPECT_EQ(ElementText(page, "figure-after"), "6240");
  EXPECT_EQ(ElementText(page, "pulses-counted"), "3120");
  EXPECT_EQ(ElementText(page, "digest"), RecordDigest(all[4]));
  // The page, once written, opens in the browser, to be read and printed; the CSV does not.
  EXPECT_EQ(opened, std::vector<QUrl>{
                        QUrl::fromLocalFile(QString::fromStdString(dir / "certificado.html"))});

  // A file that cannot be written is said so, nothing is opened, and nothing else changes.
  SaveAs(dir / "no-such-folder/x.html");
  list->CertificateButton->click();
  EXPECT_EQ(opened.size(), 1u);
  ASSERT_EQ(boxes.size(), 1u) << BoxList();
  EXPECT_EQ(boxes[0].Request.Type, mtError);
  EXPECT_TRUE(
      boxes[0].Request.Text.startsWith(QStringLiteral("Não foi possível gravar o arquivo")));
}

// A double click on a record is its certificate too; a browser that cannot be started leaves the
// file written, and says so beside where it went.
TEST_F(RecordsListTest, ACertificateTheBrowserCannotOpenIsStillWritten) {
  QString entry;
  TRecordsDialog* list = OpenListFromMenu(*form, entry);
  ASSERT_NE(list, nullptr);
  SetFileOpener([this](const QUrl& file) {
    opened.push_back(file);
    return false;
  });
  SaveAs(dir / "certificado-6.html");
  list->Table->selectRow(0);
  // A double click as Qt hands one on: press, release, the double click, release.
  QWidget* cells = list->Table->viewport();
  const QPointF at = list->Table->visualRect(list->Table->model()->index(0, 0)).center();
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent click(type, at, cells->mapToGlobal(at), Qt::LeftButton, held, {});
    QCoreApplication::sendEvent(cells, &click);
  }
  EXPECT_EQ(ElementText(FileBytes(dir / "certificado-6.html"), "record-id"), "6");
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_TRUE(list->Saved->text().contains("certificado-6.html"));
  EXPECT_TRUE(
      list->Saved->text().endsWith(QStringLiteral("Não foi possível abri-lo no navegador.")))
      << list->Saved->text().toStdString();
  EXPECT_TRUE(boxes.empty()) << BoxList();
}

// ---- the keys to the list ------------------------------------------------------------------

// The list and the menu are reached from the keyboard too, with nothing added to the window:
// Ctrl+R opens the list from wherever the focus is, and the menu key or Shift+F10 opens the
// menu a right click on the background does, from a control without a menu of its own.
struct TKeyCase {
  const char* Name;
  Qt::Key Key;
  Qt::KeyboardModifiers Modifiers;
  bool OpensTheMenu;                   // otherwise the list at once
  QWidget* (*Focus)(TFormAplicacao&);  // the control with the keyboard focus
};
void PrintTo(const TKeyCase& c, std::ostream* os) { *os << c.Name; }

class RecordsKeysTest : public RecordsListTest, public ::testing::WithParamInterface<TKeyCase> {};

TEST_P(RecordsKeysTest, OpenTheListFromTheKeyboard) {
  const TKeyCase& c = GetParam();
  form->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return form->isActiveWindow(); }));
  QWidget* focus = c.Focus(*form);
  focus->setFocus();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == focus; }));
  QString menuEntry, menuKey;
  bool menuShown = false;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || menu->actions().isEmpty()) return;
    menuShown = true;
    menuEntry = menu->actions().front()->text();
    menuKey = menu->actions().front()->shortcut().toString();
    menu->actions().front()->trigger();
    menu->close();
  });
  // The key as Qt delivers it: to the control with the focus, the window's keys looked up first.
  for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent key(type, c.Key, c.Modifiers);
    QCoreApplication::sendEvent(focus, &key);
  }
  ASSERT_TRUE(WaitUntil([&] { return form->findChild<TRecordsDialog*>() != nullptr; }, 3000))
      << "no list opened";
  EXPECT_EQ(menuShown, c.OpensTheMenu);
  if (c.OpensTheMenu) {
    EXPECT_EQ(menuEntry, QStringLiteral("Registros de calibração…"));
    EXPECT_EQ(menuKey, "Ctrl+R") << "the menu shows the list's own key";
  }
  EXPECT_EQ(form->findChild<TRecordsDialog*>()->Table->model()->rowCount(), 6);
}

QWidget* Sair(TFormAplicacao& f) { return f.Button1; }
QWidget* MetresBox(TFormAplicacao& f) { return f.Edit1; }
QWidget* TheWindow(TFormAplicacao& f) { return &f; }

INSTANTIATE_TEST_SUITE_P(
    Keys, RecordsKeysTest,
    ::testing::Values(
        TKeyCase{"CtrlROnSair", Qt::Key_R, Qt::ControlModifier, false, &Sair},
        TKeyCase{"CtrlRInTheMetresBox", Qt::Key_R, Qt::ControlModifier, false, &MetresBox},
        TKeyCase{"MenuKeyOnSair", Qt::Key_Menu, Qt::NoModifier, true, &Sair},
        TKeyCase{"ShiftF10OnSair", Qt::Key_F10, Qt::ShiftModifier, true, &Sair},
        TKeyCase{"MenuKeyOnTheWindow", Qt::Key_Menu, Qt::NoModifier, true, &TheWindow}),
    [](const auto& info) { return std::string(info.param.Name); });

// A record the window writes while the list is open shows at its top.
TEST_F(RecordsListTest, TheListFollowsTheWindowsRecords) {
  QString entry;
  TRecordsDialog* list = OpenListFromMenu(*form, entry);
  ASSERT_NE(list, nullptr);
  list->Table->selectRow(1);  // record 5
  StartSim({});
  OpenSim();
  WaitForFirstStatus();
  Force("999");
  ASSERT_TRUE(WaitUntil([&] { return list->Table->model()->rowCount() == 7; })) << BoxList();
  EXPECT_EQ(Column(*list, 0).front(), "7");
  EXPECT_EQ(Column(*list, 6).front(), "999");
  EXPECT_EQ(list->Table->currentIndex().row(), 2) << "the chosen record stays chosen";
}

// A journal that cannot be read is said so in the list, in Portuguese, and left as it was.
TEST_F(WindowRecordsTest, AnUnreadableJournalIsSaidInTheList) {
  const std::string junk = dir / "junk.sqlite";
  std::ofstream(junk) << std::string(4096, 'x');
  SetJournal(junk);
  QString entry;
  TRecordsDialog* list = OpenListFromMenu(*form, entry);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Table->model()->rowCount(), 0);
  const QString summary = list->Summary->text();
  EXPECT_TRUE(
      summary.startsWith(QStringLiteral("Não foi possível ler os registros de calibração.")))
      << summary.toStdString();
  EXPECT_TRUE(summary.contains(QStringLiteral("está danificado; ele foi deixado como está.")))
      << summary.toStdString();
  EXPECT_FALSE(list->ExportButton->isEnabled());
  EXPECT_EQ(FileBytes(junk), std::string(4096, 'x'));
}

// ---- the vehicle, from the window ---------------------------------------------------------

// A workshop that wants the vehicle asked, in the settings file the window reads at start-up.
class NamedVehicleTest : public WindowRecordsTest {
 protected:
  NamedVehicleTest() {
    std::ofstream(Settings) << "[workshop]\nname = \"Oficina Boa Estrada\"\n"
                               "[station]\nname = \"bancada-2\"\noperator = \"Ana Souza\"\n"
                               "ask_vehicle = true\n";
    qputenv("VESTREL_CONFIG", QByteArray::fromStdString(Settings));
  }
  ~NamedVehicleTest() override { qputenv("VESTREL_CONFIG", OldSettings); }

  const QByteArray OldSettings = qgetenv("VESTREL_CONFIG");
  const std::string Settings = dir / "vestrel.toml";
};

// What the operator answers goes into the record of the request asked for, and a start's into
// its run's finish and cancel, which ask nothing. The operator comes from the settings, then as
// last named.
TEST_F(NamedVehicleTest, TheAnswerGoesIntoTheRecords) {
  StartSim({"--speed", "720"});
  OpenSim();
  WaitForFirstStatus();
  std::vector<QString> offered;  // the operator each question came with
  int asked = 0;
  TQuestionWatch watch([&](TVehicleQuestion& q) {
    offered.push_back(q.Operator->text());
    switch (asked++) {
      case 0:
        Scan(q, "abc1234");
        break;
      case 1:  // another operator, reached by Tab, which selects what is there to type over
        TypeKeys(q, "9bwzzz377vt004251");
        PressKey(q, Qt::Key_Tab);
        ASSERT_EQ(q.focusWidget(), q.Operator);
        Scan(q, "Bia Lima");
        break;
      default:
        Scan(q, "ABC1D23");
    }
  });

  StartRun("100");
  ASSERT_TRUE(WaitUntil([&] { return Pulses() > 0; })) << "the run did not count";
  Press(form->Button4);
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(SuccessText) == 1; })) << BoxList();
  Force("1234");
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(ForcedText) == 1; })) << BoxList();
  StartRun("50");
  ASSERT_TRUE(WaitUntil([&] { return Controls() == RunControls; })) << BoxList();
  Press(form->Button5);
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(CancelledText) == 1; })) << BoxList();
  WaitForRecords(5);

  EXPECT_EQ(watch.Shown, 3) << "asked for the starts and the forced configuration alone";
  EXPECT_EQ(offered, (std::vector<QString>{"Ana Souza", "Ana Souza", "Bia Lima"}));
  // Each by its request and figure: the finish and the forced configuration are kept at the
  // status after their answers, which may come after the next request.
  const struct {
    TRequestKind Request;
    int Value;  // metres of a start, pulses per km of a forced configuration; else 0
    const char* Vehicle;
    const char* Operator;
  } expected[] = {
      {TRequestKind::Start, 100, "ABC-1234", "Ana Souza"},
      {TRequestKind::Finish, 0, "ABC-1234", "Ana Souza"},
      {TRequestKind::Force, 1234, "9BWZZZ377VT004251", "Bia Lima"},
      {TRequestKind::Start, 50, "ABC1D23", "Bia Lima"},
      {TRequestKind::Cancel, 0, "ABC1D23", "Bia Lima"},
  };
  const auto all = OldestFirst();
  ASSERT_EQ(all.size(), std::size(expected));
  for (const auto& e : expected) {
    const auto r = std::find_if(all.begin(), all.end(), [&](const TCalibrationRecord& x) {
      if (x.Request != e.Request) return false;
      if (x.Request == TRequestKind::Force) return x.PulsesPerKm.value_or(0) == e.Value;
      if (x.Request == TRequestKind::Start) return x.Metres.value_or(0) == e.Value;
      return true;
    });
    ASSERT_NE(r, all.end()) << RequestWord(e.Request) << " " << e.Value;
    SCOPED_TRACE(RequestWord(e.Request));
    EXPECT_EQ(r->Outcome, TOutcome::Accepted);
    EXPECT_EQ(r->Vehicle, e.Vehicle);
    EXPECT_EQ(r->Operator, e.Operator);
    // Where, from the settings in force, in every record the window keeps.
    EXPECT_EQ(r->WorkshopName, "Oficina Boa Estrada");
    EXPECT_EQ(r->Station, "bancada-2");
  }
}

// Cancelled, the question sends nothing: the sensor hears only the status requests, no record
// is kept and no box opens.
TEST_F(NamedVehicleTest, ACancelledQuestionSendsNothing) {
  StartSim({"-v"});
  OpenSim();
  WaitForFirstStatus();
  TQuestionWatch watch([](TVehicleQuestion& q) {
    TypeKeys(q, "ABC1234");
    PressKey(q, Qt::Key_Escape);
  });
  Press(form->Button3);
  form->Edit2->setText("1234");
  Press(form->Button6);
  EXPECT_EQ(watch.Shown, 2);
  // Two status requests more: whatever the window had written before them has been heard.
  const auto statusRequests = [&] {
    const std::string trace = sim().Stderr();
    size_t n = 0;
    for (size_t at = trace.find("| status request"); at != std::string::npos;
         at = trace.find("| status request", at + 1))
      ++n;
    return n;
  };
  const size_t heard = statusRequests();
  ASSERT_TRUE(WaitUntil([&] { return statusRequests() >= heard + 2; }, 5000));
  EXPECT_EQ(sim().Stderr().find("start a run"), std::string::npos) << sim().Stderr();
  EXPECT_EQ(sim().Stderr().find("forced configuration"), std::string::npos) << sim().Stderr();
  EXPECT_TRUE(boxes.empty()) << BoxList();
  EXPECT_FALSE(std::filesystem::exists(Journal)) << "a record was kept";
  EXPECT_EQ(Controls(), IdleControls);
}

// ---- a correction from the list --------------------------------------------------------------

const char* const NothingChanged =
    "Nada foi alterado: corrija o veículo, o operador ou a observação.";
const char* const NoReason = "Informe o motivo da correção.";

struct TAmendCase {
  const char* Name;
  // What is typed over each box; null leaves it as the record has it.
  const char* Vehicle;
  const char* Operator;
  const char* Reason;
  bool Written;
  // Written: the correction's vehicle and operator.
  const char* Vehicle2;
  const char* Operator2;
  // The line under the vehicle box before Enter (written) or after it (not written); and the
  // one above the buttons saying why nothing was written. Null: not looked at.
  const char* VehicleNote;
  const char* Problem;
};
void PrintTo(const TAmendCase& c, std::ostream* os) { *os << c.Name; }

class AmendDialogTest : public RecordsListTest, public ::testing::WithParamInterface<TAmendCase> {};

// "Identificar veículo…" on record 2 (the accepted finish: ABC-1234, João Conceição, a note),
// each box typed over as an operator does, then Enter.
TEST_P(AmendDialogTest, WritesACorrectionOrSaysWhyNot) {
  const TAmendCase& c = GetParam();
  QString entry;
  TRecordsDialog* list = OpenListFromMenu(*form, entry);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->IdentifyButton->text(), QStringLiteral("Identificar veículo…"));
  EXPECT_FALSE(list->IdentifyButton->isEnabled()) << "no record chosen yet";
  list->Table->selectRow(4);
  ASSERT_TRUE(list->IdentifyButton->isEnabled());
  list->IdentifyButton->click();
  QPointer<TAmendDialog> dialog = list->findChild<TAmendDialog*>();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Identificar veículo"));
  EXPECT_TRUE(dialog->Lead->text().startsWith(
      QStringLiteral("Correção do registro nº 2 (Finalização de calibração manual, ")))
      << dialog->Lead->text().toStdString();
  EXPECT_EQ(dialog->Vehicle->Box->text(), "ABC-1234");
  EXPECT_EQ(dialog->Operator->text(), QStringLiteral("João Conceição"));
  EXPECT_EQ(dialog->Note->text(), QStringLiteral("pneus novos, calibrados a 32 psi"));
  EXPECT_TRUE(dialog->Reason->text().isEmpty());

  const auto typeOver = [&](QLineEdit* box, const char* text) {
    if (text == nullptr) return;
    box->setFocus();
    box->selectAll();
    PressKey(*dialog, Qt::Key_Delete);
    TypeKeys(*dialog, QString::fromUtf8(text));
  };
  typeOver(dialog->Vehicle->Box, c.Vehicle);
  typeOver(dialog->Operator, c.Operator);
  typeOver(dialog->Reason, c.Reason);
  const QString typedNote = dialog->Vehicle->Note->text();
  PressKey(*dialog, Qt::Key_Return, QStringLiteral("\r"));

  const TCalibrationRecord original = *TJournal(Journal, "test", "0").Find(2);
  // Deleted once the event loop it was answered from is back; a key sent from here is not.
  const auto closed = [&] { return dialog.isNull() || !dialog->isVisible(); };
  if (!c.Written) {
    ASSERT_TRUE(dialog && dialog->isVisible()) << "the dialog closed";
    EXPECT_EQ(dialog->WrittenId(), 0);
    EXPECT_EQ(TJournal(Journal, "test", "0").Find(7), std::nullopt) << "a correction was written";
    if (c.VehicleNote != nullptr) {
      EXPECT_EQ(dialog->Vehicle->Note->text().toStdString(), c.VehicleNote);
    }
    if (c.Problem != nullptr) {
      EXPECT_EQ(dialog->Problem->text().toStdString(), c.Problem);
    }
    // Where the fault is, to be typed over.
    EXPECT_EQ(dialog->focusWidget(), c.Problem != nullptr && std::string(c.Problem) == NoReason
                                         ? static_cast<QWidget*>(dialog->Reason)
                                         : dialog->Vehicle->Box);
    EXPECT_TRUE(boxes.empty()) << BoxList();
    dialog->CancelButton->click();
    EXPECT_TRUE(WaitUntil(closed)) << "Cancelar left it open";
    return;
  }
  if (c.VehicleNote != nullptr) {
    EXPECT_EQ(typedNote.toStdString(), c.VehicleNote);
  }
  EXPECT_TRUE(WaitUntil(closed)) << "the dialog stayed open";
  const std::optional<TCalibrationRecord> amendment = TJournal(Journal, "test", "0").Find(7);
  ASSERT_TRUE(amendment);
  EXPECT_EQ(amendment->Amends, 2);
  EXPECT_EQ(amendment->AmendReason, c.Reason);
  EXPECT_EQ(amendment->Vehicle, c.Vehicle2);
  EXPECT_EQ(amendment->Operator, c.Operator2);
  EXPECT_EQ(amendment->Note, original.Note);
  EXPECT_EQ(amendment->Program, "vestrel");
  EXPECT_EQ(original.Vehicle, "ABC-1234") << "the original was changed";
  EXPECT_TRUE(boxes.empty()) << BoxList();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AmendDialogTest,
    ::testing::Values(
        TAmendCase{"APlate", "abc1243", nullptr, "placa digitada errada", true, "ABC-1243",
                   "João Conceição", nullptr, nullptr},
        TAmendCase{"FreeTextWithItsWarning", "frota 12", nullptr, "sem placa", true, "FROTA 12",
                   "João Conceição",
                   "A identificação FROTA 12 não é uma placa (ABC-1234, ABC1D23) nem um chassi "
                   "(VIN): será guardada como texto.",
                   nullptr},
        TAmendCase{"TheOperatorAlone", nullptr, "Bia Lima", "troca de turno", true, "ABC-1234",
                   "Bia Lima", nullptr, nullptr},
        TAmendCase{"ARefusedVehicle", "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 ABCDE", nullptr,
                   "placa errada", false, nullptr, nullptr,
                   "A identificação do veículo tem 43 caracteres; o máximo é 40.", ""},
        TAmendCase{"AnEmptiedVehicle", "", nullptr, "placa errada", false, nullptr, nullptr,
                   "A identificação do veículo está vazia.", ""},
        TAmendCase{"NoReason", "ABC1D23", nullptr, nullptr, false, nullptr, nullptr, nullptr,
                   NoReason},
        TAmendCase{"ABlankReason", "ABC1D23", nullptr, "   ", false, nullptr, nullptr, nullptr,
                   NoReason},
        TAmendCase{"NothingChanged", nullptr, nullptr, "conferido", false, nullptr, nullptr,
                   "Placa ABC-1234.", NothingChanged},
        TAmendCase{"TheSameVehicleRetyped", "abc1234", nullptr, "conferido", false, nullptr,
                   nullptr, "Placa ABC-1234.", NothingChanged}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- writers at once -----------------------------------------------------------------------

// The window and four vestrel-cli loops, each on a simulator of its own, adding records to one
// journal at the same time: every record is there once.
TEST_F(WindowRecordsTest, TheWindowAndFourCliRunsWriteAtOnce) {
  constexpr int Clis = 4, Each = 8, WindowForces = 6;
  std::vector<std::unique_ptr<TSimChild>> cliSims;
  std::vector<std::unique_ptr<TProcess>> loops;
  for (int c = 0; c < Clis; ++c) {
    cliSims.push_back(std::make_unique<TSimChild>(std::vector<std::string>{}));
    const std::string port = cliSims.back()->PortLine();
    ASSERT_FALSE(port.empty());
    TProcess::TSpawn s;
    s.Argv = {"/bin/sh", "-c",
              "for i in $(seq " + std::to_string(Each) + "); do \"$0\" --port " + port +
                  " force $((" + std::to_string(1000 * (c + 1)) + " + i)) || exit 1; done",
              VESTREL_CLI_PATH};
    s.Env = {"VESTREL_RECORDS=" + Journal};
    s.Unset = {"VESTREL_NO_RECORD", "VESTREL_PORT"};
    loops.push_back(std::make_unique<TProcess>(s));
  }
  StartSim({});
  OpenSim();
  WaitForFirstStatus();
  for (int i = 1; i <= WindowForces; ++i) {
    Force(std::to_string(100 + i).c_str());
    ASSERT_TRUE(WaitUntil([&] { return BoxCount(ForcedText) == i; }, 20000)) << BoxList();
  }
  for (auto& loop : loops) {
    std::optional<int> code;
    ASSERT_TRUE(WaitUntil([&] { return (code = loop->Wait(0)).has_value(); }, 60000));
    EXPECT_EQ(code, 0) << loop->Err;
  }
  WaitForRecords(Clis * Each + WindowForces);

  std::multiset<int> figures;
  std::set<int64_t> ids;
  for (const TCalibrationRecord& r : OldestFirst()) {
    figures.insert(*r.PulsesPerKm);
    ids.insert(r.Id);
    EXPECT_EQ(r.Program, *r.PulsesPerKm < 1000 ? "vestrel" : "vestrel-cli");
  }
  EXPECT_EQ(figures.size(), size_t(Clis * Each + WindowForces));
  EXPECT_EQ(ids.size(), figures.size());
  for (int i = 1; i <= WindowForces; ++i) EXPECT_EQ(figures.count(100 + i), 1u) << 100 + i;
  for (int c = 0; c < Clis; ++c)
    for (int i = 1; i <= Each; ++i)
      EXPECT_EQ(figures.count(1000 * (c + 1) + i), 1u) << 1000 * (c + 1) + i;
  EXPECT_EQ(BoxCount(WarningText), 0) << BoxList();
}

}  // namespace
