// The framework layer: integer conversion, the message box and the error report.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CommPort.h"
#include "Framework.h"
#include "TempDir.h"

namespace {

// Tests the framework from number parsing up to the boxes an operator sees. Failures travel one
// path: an action throws inside RunGuarded, which returns false and shows one box whose cause and
// details are built from the error code, the system error and the port name. The dialog answerer
// is shared state that decides how a box is tested. ReportTest installs one that records requests
// and removes it afterwards, while the tests of real boxes first assert that none is installed and
// then act on the box from a timer, because showing it blocks the caller.
struct TConvertCase {
  const char* Text;
  std::optional<int32_t> Value;  // nullopt: the conversion error
};

// The quotes keep leading and trailing blanks visible in the test output, where "20" and "20 "
// would otherwise look alike.
void PrintTo(const TConvertCase& c, std::ostream* os) { *os << "'" << c.Text << "'"; }

// The plain TEST below uses the same suite name. They do not clash, because the parameterised
// suite is registered with its prefix, as Texts/StrToIntTest.
class StrToIntTest : public ::testing::TestWithParam<TConvertCase> {};

TEST_P(StrToIntTest, FollowsTheConversionRules) {
  const TConvertCase& c = GetParam();
  const QString text = QString::fromUtf8(c.Text);
  if (c.Value) {
    EXPECT_EQ(StrToInt(text), *c.Value);
  } else {
    // Caught by hand instead of with EXPECT_THROW because the message has to be compared as well.
    // An exception of another type leaves the body and fails the test.
    try {
      StrToInt(text);
      ADD_FAILURE() << "no error for '" << c.Text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("'%1' is not a valid integer value.").arg(text));
    }
  }
}

// Hexadecimal text is taken as a 32-bit pattern, so $FFFFFFFF gives -1 and $80000000 gives
// INT32_MIN, while the decimal 2147483648 is out of range. $100000000 needs 33 bits and fails. The
// sign stands before the prefix: -$10 is -16. Leading blanks are skipped, but a trailing blank, a
// blank after the sign or a prefix without digits is an error, and 1F without a prefix is not read
// as hexadecimal.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrToIntTest,
    ::testing::Values(TConvertCase{"20", 20}, TConvertCase{"   20", 20}, TConvertCase{"+7", 7},
                      TConvertCase{"-15", -15}, TConvertCase{"007", 7}, TConvertCase{"0", 0},
                      TConvertCase{"$14", 20}, TConvertCase{"x1F", 31}, TConvertCase{"X1f", 31},
                      TConvertCase{"0x10", 16}, TConvertCase{"0X10", 16}, TConvertCase{"-$10", -16},
                      TConvertCase{"2147483647", INT32_MAX}, TConvertCase{"-2147483648", INT32_MIN},
                      TConvertCase{"$7FFFFFFF", INT32_MAX}, TConvertCase{"$FFFFFFFF", -1},
                      TConvertCase{"$80000000", INT32_MIN},
                      // failures
                      TConvertCase{"", std::nullopt}, TConvertCase{"   ", std::nullopt},
                      TConvertCase{"abc", std::nullopt}, TConvertCase{"20 ", std::nullopt},
                      TConvertCase{"20m", std::nullopt}, TConvertCase{"1.5", std::nullopt},
                      TConvertCase{"+", std::nullopt}, TConvertCase{"- 5", std::nullopt},
                      TConvertCase{"$", std::nullopt}, TConvertCase{"0x", std::nullopt},
                      TConvertCase{"$G", std::nullopt}, TConvertCase{"1F", std::nullopt},
                      TConvertCase{"2147483648", std::nullopt},
                      TConvertCase{"-2147483649", std::nullopt},
                      TConvertCase{"$100000000", std::nullopt},
                      TConvertCase{"99999999999999999999999999", std::nullopt},
                      TConvertCase{"\xD9\xA1\xD9\xA2",
                                   std::nullopt}));  // Arabic-Indic digits are not digits

// The error box must show exactly what was typed, even text a narrow C string cannot carry.
TEST(StrToIntTest, ErrorTextKeepsTextNoCStringCarries) {
  // A zero-terminated string would end after the '1'.
  const char16_t embeddedNul[] = {u'1', u'\0', u'2'};
  // Half of a surrogate pair has no valid UTF-8 form, so a trip through a narrow string would
  // replace it and change the message.
  const char16_t loneSurrogate[] = {u'4', 0xD800, u'2'};
  // The length is passed explicitly so that the embedded zero counts as one of the three
  // characters.
  for (const QString& text : {QString(reinterpret_cast<const QChar*>(embeddedNul), 3),
                              QString(reinterpret_cast<const QChar*>(loneSurrogate), 3)}) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("'%1' is not a valid integer value.").arg(text));
    }
  }
}

TEST(IntToStrTest, FormatsInDecimalWithoutSeparators) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(65535), "65535");
  EXPECT_EQ(IntToStr(-42), "-42");
}

// Finds the open modal box from inside its own event loop, lets `inspect` look at it and then
// `act` on it; gives up (and fails) if no box appears.
void WhenBoxOpens(const std::function<void(QMessageBox*)>& inspectAndAct) {
  // Allocated on the heap because this function returns before the box exists; the timer has to
  // live on until the box's own event loop fires it.
  auto* timer = new QTimer;
  // The slot is a non-mutable lambda and cannot change a counter captured by value, so it changes
  // one behind a shared pointer, which also outlives this call.
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, inspectAndAct] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The first 1999 ticks without a box just return; the 2000th goes on to report the failure. At
    // one tick per millisecond that is a wait of about two seconds, longer if the loop is busy.
    if (box == nullptr && ++*tries < 2000) return;
    // Stopped before the box is touched, since the action may process events and another tick
    // would then run it a second time.
    timer->stop();
    // The running lambda belongs to this timer's connection, so the timer is deleted later from
    // the event loop and not in the middle of its own signal.
    timer->deleteLater();
    if (box == nullptr) {
      ADD_FAILURE() << "no modal box opened";
      return;
    }
    inspectAndAct(box);
  });
  timer->start(1);
}

struct TBoxCase {
  const char* Name;
  TMsgDlgType Type;
  TMsgDlgButtons Buttons;
  const char* Caption;
  QMessageBox::Icon Icon;
  // Listed in sorted order, because the test sorts the texts it finds before comparing: "Cancel"
  // comes before "OK".
  std::vector<QString> ButtonTexts;
  // Has to close the box, since MessageDlg does not return until then.
  std::function<void(QMessageBox*)> Act;
  TModalResult Expected;
};

void PrintTo(const TBoxCase& c, std::ostream* os) { *os << c.Name; }

class MessageDlgTest : public ::testing::TestWithParam<TBoxCase> {};

TEST_P(MessageDlgTest, ShowsTheRealBox) {
  const TBoxCase& c = GetParam();
  ASSERT_FALSE(SetDialogAnswerer({}));  // no answerer: the real box opens
  bool inspected = false;
  // Has to be armed before MessageDlg is called, as that call blocks. The lambda can capture
  // locals by reference because the box is open only while this function is still running.
  WhenBoxOpens([&](QMessageBox* box) {
    inspected = true;
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8(c.Caption));
    EXPECT_EQ(box->text(), "Texto da caixa.");
    EXPECT_EQ(box->icon(), c.Icon);
    EXPECT_TRUE(box->isModal());
    std::vector<QString> texts;
    for (QAbstractButton* b : box->buttons()) texts.push_back(b->text());
    // The order of the buttons depends on the platform's style, so only the set of texts is
    // compared.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, c.ButtonTexts);
    ASSERT_NE(box->defaultButton(), nullptr);
    // OK is the default even when Cancel is present, which is what makes Return give mrOk in the
    // rows below.
    EXPECT_EQ(box->defaultButton()->text(), "OK");
    if (QScreen* s = box->screen()) {
      // A box of odd width or height cannot sit exactly on the centre pixel; the limit of 2,
      // horizontal and vertical distance added together, leaves room for rounding.
      const QPoint offset = box->frameGeometry().center() - s->availableGeometry().center();
      EXPECT_LE(offset.manhattanLength(), 2) << "box not centred on the screen";
    }
    c.Act(box);
  });
  const TModalResult result = MessageDlg("Texto da caixa.", c.Type, c.Buttons);
  // Without this check a box that closed some other way with the expected result would pass
  // unexamined.
  EXPECT_TRUE(inspected);
  EXPECT_EQ(result, c.Expected);
}

void Press(QMessageBox* box, Qt::Key key) { QTest::keyClick(box, key); }

// Escape depends on the buttons: with OK alone it counts as OK, but once Cancel is offered it
// gives mrCancel. Closing the window does the same as Escape there, so neither can confirm a
// question by accident.
INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageDlgTest,
    ::testing::Values(TBoxCase{"ErrorEnterIsOk",
                               mtError,
                               mbOK,
                               "Error",
                               QMessageBox::Critical,
                               {"OK"},
                               [](QMessageBox* b) { Press(b, Qt::Key_Return); },
                               mrOk},
                      TBoxCase{"WarningEscapeIsOk",
                               mtWarning,
                               mbOK,
                               "Warning",
                               QMessageBox::Warning,
                               {"OK"},
                               [](QMessageBox* b) { Press(b, Qt::Key_Escape); },
                               mrOk},
                      TBoxCase{"InformationEnterIsOk",
                               mtInformation,
                               mbOKCancel,
                               "Information",
                               QMessageBox::Information,
                               {"Cancel", "OK"},
                               [](QMessageBox* b) { Press(b, Qt::Key_Return); },
                               mrOk},
                      TBoxCase{"EscapeIsCancel",
                               mtInformation,
                               mbOKCancel,
                               "Information",
                               QMessageBox::Information,
                               {"Cancel", "OK"},
                               [](QMessageBox* b) { Press(b, Qt::Key_Escape); },
                               mrCancel},
                      TBoxCase{"CloseBoxIsCancel",
                               mtInformation,
                               mbOKCancel,
                               "Information",
                               QMessageBox::Information,
                               {"Cancel", "OK"},
                               [](QMessageBox* b) { b->close(); },
                               mrCancel}),
    [](const auto& info) { return std::string(info.param.Name); });

// The answerer replaces the box for the test that installs it, and only for as long as it stays.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers OK at once, so no window opens and MessageDlg returns without waiting for input.
    SetDialogAnswerer([this](const TBoxRequest& r) {
      boxes.push_back(r);
      return mrOk;
    });
  }
  // The answerer holds a pointer to this fixture. Left installed, it would push into a destroyed
  // vector at the next box and keep the later tests from seeing a real one.
  void TearDown() override { SetDialogAnswerer({}); }
  std::vector<TBoxRequest> boxes;
};

TEST_F(ReportTest, ConversionErrorShowsItsTextInTheStopBox) {
  // The second callable supplies the port name for the report; a conversion error has no port, so
  // it is empty here. The false result is how a caller learns that the action did not finish.
  const bool finished = RunGuarded([] { StrToInt("12a"); }, [] { return std::string(); });
  EXPECT_FALSE(finished);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, "Vestrel");
  EXPECT_EQ(boxes[0].Type, mtError);
  EXPECT_EQ(boxes[0].Buttons, mbOK);
  EXPECT_EQ(boxes[0].Text, "'12a' is not a valid integer value.");
}

TEST_F(ReportTest, PortErrorShowsTheFixedCodeAndItsCauseInTheDetails) {
  bool rest = false;
  const bool finished = RunGuarded(
      [&] {
        throw ECommError{ceOpen, ENOENT};
        rest = true;
      },
      [] { return std::string("/dev/ttyS2"); });
  EXPECT_FALSE(finished);
  EXPECT_FALSE(rest);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, "Vestrel");
  EXPECT_EQ(boxes[0].Type, mtError);
  EXPECT_EQ(boxes[0].Text, "External exception E0565354.");
  const QString& d = boxes[0].DetailedText;
  EXPECT_TRUE(d.contains("could not open")) << d.toStdString();
  EXPECT_TRUE(d.contains("/dev/ttyS2")) << d.toStdString();
  // The system's wording depends on the locale, so the test asks strerror for it and decodes it
  // from the local encoding instead of spelling it out.
  EXPECT_TRUE(d.contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << d.toStdString();
  EXPECT_FALSE(d.contains("group")) << "only a refused permission names the group";
}

// The report is handed the port's name as the operator typed it; both its sentence and its
// details call the device by what that name reaches, and an empty name is no port at all.
TEST_F(ReportTest, APortNameIsReportedAsTheDeviceItReaches) {
  // The three named ports share this ending, so the rows differ only in the device path that the
  // typed name leads to.
  const QString missing = QStringLiteral(
      ": a porta não existe. Confira o nome da porta e se o adaptador está "
      "conectado.");
  // COM numbers start at one and ttyS numbers at zero, so COM3 is reported as /dev/ttyS2. A bare
  // name gains /dev/, and an absolute path stays as typed. The empty name gets a sentence of its
  // own although the error code is the same ENOENT.
  const struct {
    std::string Typed;
    QString Cause;
    std::string DetailsStart;
  } cases[] = {
      {"COM3", "Não foi possível abrir /dev/ttyS2" + missing,
       "could not open the port /dev/ttyS2: "},
      {"ttyUSB0", "Não foi possível abrir /dev/ttyUSB0" + missing,
       "could not open the port /dev/ttyUSB0: "},
      {"/dev/serial/by-id/usb-x", "Não foi possível abrir /dev/serial/by-id/usb-x" + missing,
       "could not open the port /dev/serial/by-id/usb-x: "},
      {"", QStringLiteral("Nenhuma porta foi informada. Escolha ou digite o nome da porta."),
       "could not open the port (no port name given): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    // Each row must produce exactly one box, so those of the previous row are dropped first.
    boxes.clear();
    EXPECT_FALSE(RunGuarded([] { throw ECommError{ceOpen, ENOENT}; }, [&] { return c.Typed; }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].InformativeText, c.Cause);
    // Only the start is compared, because the system's own words follow the colon and vary with
    // the locale.
    EXPECT_TRUE(boxes[0].DetailedText.startsWith(QString::fromStdString(c.DetailsStart)))
        << boxes[0].DetailedText.toStdString();
  }
}

// The window's sentence and its details agree on the group: named only when joining it helps.
TEST_F(ReportTest, RefusedPermissionNamesTheGroupOnlyWhenJoiningHelps) {
  // A group other than root's that this process may give the file to.
  const std::string other = SomeOtherGroup();
  // Skipped and not failed: an unprivileged process may give a file only to a group it belongs to,
  // and on some machines that leaves nothing to choose.
  if (other.empty()) GTEST_SKIP() << "no group but root to give a file to";
  const TTempDir temp;
  const std::string device = temp / "device";
  std::ofstream(device) << "";
  const char* path = device.c_str();
  // The result points to storage that a later lookup may overwrite, so the group id is used right
  // away and the name is kept in a string of its own.
  const group* g = getgrnam(other.c_str());
  ASSERT_NE(g, nullptr);
  const QString groupName = QString::fromStdString(other);
  // An owner of -1 leaves the owner unchanged; only the group moves.
  ASSERT_EQ(chown(path, static_cast<uid_t>(-1), g->gr_gid), 0);
  // Mode 0660 lets the group read and write, so joining it would open the port. Mode 0600 gives
  // the group nothing, so naming it would send the operator the wrong way and the advice is to ask
  // the administrator.
  for (const mode_t mode : {mode_t{0660}, mode_t{0600}}) {
    ASSERT_EQ(chmod(path, mode), 0);
    const bool named = mode == 0660;
    // The system may refuse with either code, and both must lead to the same advice.
    for (const uint32_t osError : {uint32_t{EACCES}, uint32_t{EPERM}}) {
      const QString d = PortErrorDetails(ECommError{ceOpen, osError}, path);
      SCOPED_TRACE(d.toStdString());
      EXPECT_EQ(d.contains(QStringLiteral("\"%1\"").arg(groupName)), named);
      EXPECT_EQ(d.contains("log in again"), named);
      EXPECT_TRUE(d.contains(QString::fromLocal8Bit(std::strerror(static_cast<int>(osError)))));
      // What the operator reads without opening the details.
      EXPECT_EQ(
          PortErrorCause(ECommError{ceOpen, osError}, path),
          QStringLiteral("Não foi possível abrir %1: permissão negada. ")
                  .arg(QString::fromLatin1(path)) +
              (named ? QStringLiteral("Adicione seu usuário ao grupo %1 e entre novamente "
                                      "na sessão.")
                           .arg(groupName)
                     : QStringLiteral("Peça acesso à porta ao administrador do computador.")));
    }
  }
  // Root's group, or a device that cannot be looked at: no group to suggest.
  for (const char* device : {"/dev/null", "/nonexistent/tty"}) {
    const QString d = PortErrorDetails(ECommError{ceOpen, EACCES}, device);
    // The command that adds a user to a group may appear only when there is a group worth joining.
    EXPECT_FALSE(d.contains("usermod")) << d.toStdString();
    EXPECT_TRUE(PortErrorCause(ECommError{ceOpen, EACCES}, device)
                    .endsWith("administrador do computador."));
  }
}

// The operator's sentence, the English details and the window's own test for a lost device read
// a system error the same way.
TEST(OperatorCauseTest, TheSentenceTheDetailsAndTheLossAgree) {
  // EIO, ENXIO and ENODEV share one reason and one sentence, since all three mean that the device
  // is lost. The rows with a null Sentence have nothing to add to the system's own words.
  const struct {
    int Error;
    const char* Reason;
    const char* Sentence;  // in the details, after the system's words
  } cases[] = {
      {ENOENT, "a porta não existe", "There is no such port"},
      {EBUSY, "a porta está em uso por outro programa", "Another program holds the port"},
      {EIO, "o dispositivo foi desconectado ou não responde", "The device has gone"},
      {ENXIO, "o dispositivo foi desconectado ou não responde", "The device has gone"},
      {ENODEV, "o dispositivo foi desconectado ou não responde", "The device has gone"},
      {ENOTTY, "não é uma porta serial", "is not a serial port"},
      {EACCES, "permissão negada", "The system refused access"},
      {EINVAL, "o dispositivo não aceita a configuração da linha", nullptr},
      {ETIMEDOUT, "o dispositivo não recebeu os dados a tempo", nullptr},
  };
  for (const auto& c : cases) {
    const ECommError e{ceWrite, static_cast<uint32_t>(c.Error)};
    SCOPED_TRACE(std::strerror(c.Error));
    const QString cause = PortErrorCause(e, "/dev/ttyUSB0");
    // The prefix stops at the full stop after the reason; the advice that may follow it is not
    // checked here.
    EXPECT_TRUE(
        cause.startsWith(QStringLiteral("Não foi possível enviar dados para /dev/ttyUSB0: ") +
                         QString::fromUtf8(c.Reason) + QLatin1Char('.')))
        << cause.toStdString();
    const QString details = PortErrorDetails(e, "/dev/ttyUSB0");
    // The extra English sentence goes on a second line, so a line break appears exactly when there
    // is one: details for EBUSY have it, those for ETIMEDOUT do not.
    EXPECT_EQ(details.contains('\n'), c.Sentence != nullptr) << details.toStdString();
    if (c.Sentence != nullptr) {
      EXPECT_TRUE(details.contains(c.Sentence)) << details.toStdString();
    }
    // The loss test has to accept the same three codes that the operator's sentence calls
    // disconnected; otherwise the window would treat a loss differently from what it tells the
    // operator.
    EXPECT_EQ(IsDeviceGone(e), c.Error == EIO || c.Error == ENXIO || c.Error == ENODEV);
  }
}

// When the window opens the port again by itself once the device is back, the operator is not
// told to open it: the advice keeps the rest.
TEST(OperatorCauseTest, AWindowThatReopensItselfDoesNotAskToOpenAgain) {
  const QString gone = QStringLiteral(
      "Não foi possível ler dados de /dev/ttyUSB0: o dispositivo foi desconectado ou não "
      "responde.");
  EXPECT_EQ(PortErrorCause(ECommError{ceRead, EIO}, "/dev/ttyUSB0"),
            gone + QStringLiteral(" Confira o cabo e o adaptador e abra a porta de novo."));
  // The third argument says that the window reopens the port itself. It cuts the sentence after
  // the adapter and leaves the advice about the cable.
  EXPECT_EQ(PortErrorCause(ECommError{ceRead, EIO}, "/dev/ttyUSB0", true),
            gone + QStringLiteral(" Confira o cabo e o adaptador."));
  // Crosses nine system errors with four kinds of failure, 36 sentences in all, so that no
  // combination brings the request back.
  for (const int error : {EIO, ENXIO, ENODEV, EBUSY, ENOENT, ETIMEDOUT, EACCES, EINVAL, ENOTTY}) {
    for (const TCommErrorCode code : {ceOpen, ceRead, ceWrite, ceStatus}) {
      const QString cause =
          PortErrorCause(ECommError{code, static_cast<uint32_t>(error)}, "/dev/ttyUSB0", true);
      EXPECT_FALSE(cause.contains(QStringLiteral("abra a porta"))) << cause.toStdString();
    }
  }
}

// A port refused before any system call (not open; renamed while open) tells no system reason,
// neither in the operator's sentence nor in the details, whatever error the thread last saw.
TEST_F(ReportTest, ARefusalBeforeAnySystemCallTellsNoSystemReason) {
  const std::string device = "/dev/ttyS2";
  const struct {
    const char* What;
    std::function<void()> Call;
    QString Cause;
    QString Details;
  } cases[] = {
      {"write on a closed port",
       [] {
         // Never opened, so Write is refused before it reaches the system. The device in the
         // message comes from the name callable, not from this port.
         TCommPort port;
         const uint8_t byte = 0;
         // Planted so that a report reading the thread's last error would wrongly say that the
         // port does not exist.
         errno = ENOENT;
         port.Write(&byte, 1);
       },
       QStringLiteral("A porta /dev/ttyS2 não está aberta."), "not open: the port /dev/ttyS2."},
      {"a record that still carries an error",
       [] {
         // Here the stale error travels inside the exception itself; the code ceNotOpen has to
         // outweigh the EIO beside it, which would otherwise read as a lost device.
         throw ECommError{ceNotOpen, EIO};
       },
       QStringLiteral("A porta /dev/ttyS2 não está aberta."), "not open: the port /dev/ttyS2."},
      {"renamed while open",
       [] {
         throw ECommError{cePortNameWhileOpen, ENOENT};
       },
       QStringLiteral("O nome da porta não pode mudar com /dev/ttyS2 aberta."),
       "the name cannot change while open: the port /dev/ttyS2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    boxes.clear();
    EXPECT_FALSE(RunGuarded(c.Call, [&] { return device; }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "External exception E0565354.");
    // Compared whole, unlike the looser checks above: a system reason added anywhere in the
    // sentence would fail, and the same holds for the details.
    EXPECT_EQ(boxes[0].InformativeText, c.Cause);
    EXPECT_EQ(boxes[0].DetailedText, c.Details);
  }
}

TEST_F(ReportTest, AnyOtherExceptionIsReportedWithoutEscaping) {
  // An int is not a std::exception, so this passes only if the guard catches everything, including
  // what has no message to show.
  EXPECT_FALSE(RunGuarded([] { throw 42; }, [] { return std::string(); }));
  EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("boom"); }, [] { return std::string(); }));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].Text, "External exception E0565354.");
  // For a standard exception the details carry its what() text unchanged.
  EXPECT_EQ(boxes[1].DetailedText, "boom");
}

TEST(RealReportTest, PortErrorBoxHasTheStopIconAndDetails) {
  // With an answerer still installed the report would be recorded instead of shown, and there
  // would be no real box to examine.
  ASSERT_FALSE(SetDialogAnswerer({}));
  bool inspected = false;
  WhenBoxOpens([&](QMessageBox* box) {
    inspected = true;
    EXPECT_EQ(box->windowTitle(), "Vestrel");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->text(), "External exception E0565354.");
    EXPECT_TRUE(box->detailedText().contains("/dev/ttyUSB0"));
    // The cause is in plain sight, not behind "Show Details...".
    EXPECT_TRUE(
        box->informativeText().startsWith("Não foi possível enviar dados para /dev/ttyUSB0"))
        << box->informativeText().toStdString();
    Press(box, Qt::Key_Return);
  });
  // Blocks until the Return pressed above closes the box, so the flag below is already final when
  // it is checked.
  ReportPortError(ECommError{ceWrite, EIO}, "/dev/ttyUSB0");
  EXPECT_TRUE(inspected);
}

// Qt's own words read in Portuguese as the program's do: the error box's details button, and
// the menu every input box opens on a right click. The box's own texts stay as they are.
TEST(QtTextsTest, ErrorBoxDetailsButtonIsPortuguese) {
  ASSERT_FALSE(SetDialogAnswerer({}));
  bool inspected = false;
  WhenBoxOpens([&](QMessageBox* box) {
    inspected = true;
    EXPECT_EQ(box->text(), "External exception E0565354.");
    QPushButton* details = nullptr;
    for (QPushButton* b : box->findChildren<QPushButton*>()) {
      // Picked out as the button that is not OK. Searching for it by its Portuguese label would
      // hide the very text under test when it is wrong.
      if (b->text() != "OK") details = b;
    }
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->text(), "Mostrar detalhes...");
    // Opening the details swaps the label, so the click is needed to see the second translated
    // text.
    details->click();
    EXPECT_EQ(details->text(), "Ocultar detalhes...");
    Press(box, Qt::Key_Return);
  });
  ReportPortError(ECommError{ceWrite, EIO}, "/dev/ttyUSB0");
  EXPECT_TRUE(inspected);
}

TEST(QtTextsTest, InputBoxMenuIsPortuguese) {
  QLineEdit edit(QStringLiteral("500"));
  // The caller owns this menu. Declared after the input box, it is destroyed first, while the box
  // it belongs to still exists.
  const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  std::vector<std::string> texts;
  for (QAction* a : menu->actions()) {
    // Separators are actions too, but without a text to translate. For the others Qt puts the
    // shortcut after a tab, and only the part before the tab is kept.
    if (!a->isSeparator())
      texts.push_back(a->text().section(QLatin1Char('\t'), 0, 0).toStdString());
  }
  // The ampersand marks the letter that serves as the keyboard mnemonic, so it is part of the
  // translation: "Recor&tar" answers to T, leaving C to "&Copiar".
  const std::vector<std::string> expected = {"&Desfazer", "&Refazer", "Recor&tar",      "&Copiar",
                                             "C&olar",    "Excluir",  "Selecionar tudo"};
  EXPECT_EQ(texts, expected);
}

}  // namespace
