/*
 * Shows the journal's calibration records in a table dialog and lets the operator export them as
 * CSV, save one as an HTML certificate or amend one. One table of columns drives the headings,
 * cell texts and alignment, and Reload alone fills the model: when the dialog is made, when a
 * record is written and when the server sync changes. A reload resets the model, so the selection
 * is carried across by record id, and actions that open another dialog first copy the records they
 * need. The actions on a single record check the selection themselves, since buttons, menu and
 * double click all lead to them. Choosing and opening files goes through two replaceable
 * functions, with Qt's own behind them.
 */
#include "RecordsDialog.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QStandardPaths>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Framework.h"
#include "Journal.h"
#include "Outbox.h"
#include "Output.h"
#include "ServerSync.h"
#include "Spreadsheet.h"
#include "VehicleDialogs.h"
#include "Verdict.h"
#include "WindowRecords.h"

namespace {

const QString MenuText = QStringLiteral("Registros de calibração…");
// This text and the next serve both a button and an entry in the table's menu, so that the two
// read alike.
const QString IdentifyText = QStringLiteral("Identificar veículo…");
const QString CertificateText = QStringLiteral("Certificado…");
const QString Dash = QStringLiteral("—");

// Made at first use, so it does not depend on the order in which files set up their globals. Empty
// means Qt's own file dialog; the reference lets SetSaveFileAsker swap it.
TSaveFileAsker& Asker() {
  static TSaveFileAsker asker;
  return asker;
}

TFileOpener& Opener() {
  static TFileOpener opener;
  return opener;
}

bool OpenFile(const QUrl& file) {
  if (Opener()) {
    // Called through a copy: an opener that calls SetFileOpener while it runs would otherwise
    // replace the function being executed.
    TFileOpener opener = Opener();
    return opener(file);
  }
  return QDesktopServices::openUrl(file);
}

// The menu key and Shift+F10, which Qt does not make a request for a menu on every system: the
// control with the keyboard focus is asked for its menu, at its middle, as a right click there
// asks. A control without one hands the request on to its parent, up to the window.
void AskForMenuByKeyboard(QWidget& window) {
  QWidget* at = QApplication::focusWidget();
  // With no focus, or with the focus in another window, the window itself is asked.
  if (at == nullptr || at->window() != &window) at = &window;
  const QPoint middle = at->rect().center();
  QContextMenuEvent ask(QContextMenuEvent::Keyboard, middle, at->mapToGlobal(middle));
  // Sent rather than posted: delivery is over before this returns, so the event can live on the
  // stack.
  QCoreApplication::sendEvent(at, &ask);
}

QString FromStd(const std::string& text) {
  return text.empty() ? Dash : QString::fromStdString(text);
}

// Vendor and product are joined when either is there, then the serial follows: "1a2b", "3c4d" and
// "X7" give "1a2b:3c4d X7", a vendor alone gives "1a2b:", and none of the three gives the dash.
QString AdapterOf(const TCalibrationRecord& r) {
  QStringList parts;
  if (!r.UsbVendor.empty() || !r.UsbProduct.empty())
    parts << QString::fromStdString(r.UsbVendor + ":" + r.UsbProduct);
  if (!r.UsbSerial.empty()) parts << QString::fromStdString(r.UsbSerial);
  return parts.isEmpty() ? Dash : parts.join(QLatin1Char(' '));
}

// A column: its title and either the field of that key, shown as the window shows numbers
// and texts, or a text of its own made of several fields.
struct TColumn {
  const char* Title;
  bool IsNumber;
  // Null in the columns that have a Text; TextOf looks at Text first, so the null does not reach
  // FieldOfKey.
  const char* Key;
  // A plain function pointer, which lets the table below be constexpr; the lambdas there can
  // therefore capture nothing.
  QString (*Text)(const TCalibrationRecord&) = nullptr;
};

QString Shown(const TFieldValue& v) {
  if (auto i = std::get_if<int64_t>(&v)) return QString::number(*i);
  // One decimal, with a comma: 1234.56 becomes "1234,6". The number is formatted without thousands
  // separators, so the replacement touches only the decimal point.
  if (auto d = std::get_if<double>(&v))
    return QString::number(*d, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
  if (auto s = std::get_if<std::string>(&v)) return QString::fromStdString(*s);
  // A value that is none of the three kinds above shows as the dash.
  return Dash;
}

QString TextOf(const TColumn& c, const TCalibrationRecord& r) {
  if (c.Text != nullptr) return c.Text(r);
  const TRecordField* field = FieldOfKey(c.Key);
  return field != nullptr ? Shown(FieldValue(*field, r)) : Dash;
}

// The titles are the spreadsheet's (Spreadsheet.h), so that the export reads as the list does.
constexpr TColumn Columns[] = {
    {FieldTitle("id"), true, "id"},
    {FieldTitle("time_local"), false, nullptr,
     [](const TCalibrationRecord& r) {
       // The offset passed is the one kept in the record, not the one this computer has now.
       return QString::fromStdString(BrazilianLocalTime(r.TimeUtcMs, r.UtcOffsetMinutes));
     }},
    {FieldTitle("port"), false, "port"},
    {FieldTitle("request"), false, nullptr,
     [](const TCalibrationRecord& r) { return QString::fromUtf8(RequestInPortuguese(r.Request)); }},
    {FieldTitle("outcome"), false, nullptr,
     [](const TCalibrationRecord& r) { return QString::fromUtf8(OutcomeInPortuguese(r.Outcome)); }},
    {FieldTitle("metres"), true, "metres"},
    {FieldTitle("pulses_per_km"), true, "pulses_per_km"},
    {FieldTitle("figure_before"), true, "figure_before"},
    {FieldTitle("figure_after"), true, "figure_after"},
    {FieldTitle("pulses_counted"), true, "pulses_counted"},
    {FieldTitle("run_seconds"), true, "run_seconds"},
    {FieldTitle("verdict"), false, nullptr,
     [](const TCalibrationRecord& r) {
       const auto kind = VerdictFromWord(r.Verdict);
       return kind ? QString::fromUtf8(VerdictInPortuguese(*kind)) : Dash;
     }},
    {FieldTitle("usb_vendor"), false, nullptr, &AdapterOf},
    {FieldTitle("vehicle"), false, "vehicle"},
    {FieldTitle("operator"), false, "operator"},
    {FieldTitle("program"), false, nullptr,
     [](const TCalibrationRecord& r) { return FromStd(r.Program + " " + r.Version); }},
    {FieldTitle("computer"), false, "computer"},
    {FieldTitle("user"), false, "user"},
    {FieldTitle("note"), false, "note"},
};
// Also the index of the server column, which has no entry in Columns: any code that indexes
// Columns must first rule out a section or column from here up.
constexpr int ColumnCount = static_cast<int>(std::size(Columns));
// Stops the build on a key without a title, which would otherwise show only as an empty heading at
// run time.
static_assert(std::all_of(std::begin(Columns), std::end(Columns),
                          [](const TColumn& c) { return c.Title != nullptr; }),
              "a column whose key has no title in Spreadsheet.h");

// An empty result means that the operator cancelled; callers then stop without a message.
QString SaveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                     const QString& filter) {
  if (Asker()) {
    TSaveFileAsker asker = Asker();
    return asker(caption, suggested, filter);
  }
  return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
}

QString SuggestedPath(const QString& name) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Qt gives an empty path when it cannot determine a documents folder.
  if (folder.isEmpty()) folder = QDir::homePath();
  return QDir(folder).filePath(name);
}

}  // namespace

// The records read, newest first, a column a field the operator reads.
class TRecordsModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // The reset makes the view drop its selection and current row, so a caller that wants them kept
  // must remember the record's id beforehand, as Reload does.
  void Set(std::vector<TCalibrationRecord> records) {
    beginResetModel();
    Records = std::move(records);
    endResetModel();
  }
  // The reference shows the new contents after the next Set, and references to single records do
  // not survive it; copy what must outlast a nested dialog.
  const std::vector<TCalibrationRecord>& All() const { return Records; }
  // Where a server is named, a last column says whether each record reached it.
  void SetSendStates(std::optional<std::unordered_map<int64_t, TSendState>> states) {
    // A full reset, since going from no states to some, or back, changes the number of columns.
    beginResetModel();
    SendStates = std::move(states);
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override {
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : static_cast<int>(Records.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : ColumnCount + (SendStates ? 1 : 0);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount({})) return {};
    // columnCount offers this column only while SendStates holds a value, and SendStateText relies
    // on that when it dereferences it.
    if (index.column() >= ColumnCount)
      return role == Qt::DisplayRole ? SendStateText(Records[index.row()].Id) : QVariant();
    const TColumn& c = Columns[index.column()];
    if (role == Qt::DisplayRole) return TextOf(c, Records[index.row()]);
    if (role == Qt::TextAlignmentRole && c.IsNumber)
      return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section >= ColumnCount) return QStringLiteral("Servidor");
    return QString::fromUtf8(Columns[section].Title);
  }

 private:
  QString SendStateText(int64_t id) const {
    const auto at = SendStates->find(id);
    // A record newer than the states read is still to go.
    const TSendState state = at == SendStates->end() ? TSendState::Waiting : at->second;
    switch (state) {
      case TSendState::Sent:
        return QStringLiteral("enviado");
      case TSendState::Problem:
        return QStringLiteral("alterado após o envio");
      // Leaves the switch for the return below. With no default, a compiler can warn when a new
      // state is not handled here.
      case TSendState::Waiting:
        break;
    }
    return QStringLiteral("aguardando envio");
  }

  std::vector<TCalibrationRecord> Records;
  std::optional<std::unordered_map<int64_t, TSendState>> SendStates;
};

// Hands back the previous asker so that the caller can restore it; setting an empty one brings
// back Qt's dialog.
TSaveFileAsker SetSaveFileAsker(TSaveFileAsker asker) {
  return std::exchange(Asker(), std::move(asker));
}

TFileOpener SetFileOpener(TFileOpener opener) { return std::exchange(Opener(), std::move(opener)); }

// The entry is the window's own action, so that its key works wherever the focus is in the
// window, and the menu shows the key beside it.
void InstallRecordsMenu(QWidget& window, TWindowRecords& records) {
  auto* list = new QAction(MenuText, &window);
  list->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  list->setShortcutContext(Qt::WindowShortcut);
  window.addAction(list);
  // The lambda keeps a reference to the records, so they must remain alive for as long as the
  // window can trigger the action.
  QObject::connect(list, &QAction::triggered, &window,
                   [&window, &records] { OpenRecordsList(window, records); });
  // Makes the window emit the signal connected below, also for requests that its child controls
  // passed up.
  window.setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(&window, &QWidget::customContextMenuRequested, &window,
                   [&window, list](const QPoint& at) {
                     // One menu at a time, however many ways it was asked for.
                     if (QApplication::activePopupWidget() != nullptr) return;
                     QMenu menu(&window);
                     // The action belongs to the window, so it outlives this menu, which goes when
                     // exec returns.
                     menu.addAction(list);
                     menu.exec(window.mapToGlobal(at));
                   });
  for (const QKeySequence& key :
       {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)})
    QObject::connect(new QShortcut(key, &window), &QShortcut::activated, &window,
                     [&window] { AskForMenuByKeyboard(window); });
}

TRecordsDialog* OpenRecordsList(QWidget& window, TWindowRecords& records) {
  // One dialog per window: an open one is brought to the front. A closed one deletes itself, so
  // the next call makes a new one that reads the journal afresh.
  auto* dialog = window.findChild<TRecordsDialog*>();
  if (dialog == nullptr) dialog = new TRecordsDialog(window, records);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return dialog;
}

TRecordsDialog::TRecordsDialog(QWidget& window, TWindowRecords& records)
    : QDialog(&window), Records(records) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Registros de calibração"));
  Model = new TRecordsModel(this);
  Table = new QTableView(this);
  Table->setModel(Model);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->setSelectionMode(QAbstractItemView::SingleSelection);
  Table->setAlternatingRowColors(true);
  Table->setWordWrap(false);
  Table->verticalHeader()->hide();
  Table->horizontalHeader()->setHighlightSections(false);
  Summary = new QLabel(this);
  Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Saved = new QLabel(this);
  Saved->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Looked up once, here. Without one, ServerLine stays null and the model gets no states, hence
  // no server column.
  Sync = window.findChild<TServerSync*>();
  if (Sync != nullptr) {
    ServerLine = new QLabel(this);
    ServerLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(Sync, &TServerSync::Changed, this, [this] { Reload(); });
  }
  ExportButton = new QPushButton(QStringLiteral("Exportar CSV…"), this);
  CertificateButton = new QPushButton(CertificateText, this);
  IdentifyButton = new QPushButton(IdentifyText, this);
  CloseButton = new QPushButton(QStringLiteral("Fechar"), this);
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
  // Export. With these three off, that falls to Close.
  ExportButton->setAutoDefault(false);
  CertificateButton->setAutoDefault(false);
  IdentifyButton->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ExportButton);
  buttons->addWidget(CertificateButton);
  buttons->addWidget(IdentifyButton);
  buttons->addStretch();
  buttons->addWidget(CloseButton);
  auto* layout = new QVBoxLayout(this);
  if (ServerLine != nullptr) layout->addWidget(ServerLine);
  layout->addWidget(Table);
  layout->addWidget(Summary);
  layout->addWidget(Saved);
  layout->addLayout(buttons);
  resize(960, 420);

  connect(ExportButton, &QPushButton::clicked, this, [this] { ExportCsv(); });
  connect(CertificateButton, &QPushButton::clicked, this, [this] { SaveCertificate(); });
  connect(IdentifyButton, &QPushButton::clicked, this, [this] { IdentifyVehicle(); });
  Table->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Table, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ShowRecordMenu(at); });
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
  // The first press of the double click has already selected the row, which is the one
  // SaveCertificate takes.
  connect(Table, &QTableView::doubleClicked, this, [this] { SaveCertificate(); });
  // Has to come after setModel, which gives the table a new selection model.
  connect(Table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { SelectionChanged(); });
  connect(&records, &TWindowRecords::Written, this, [this] { Reload(); });
  // Last, since it uses the table, the labels and the buttons made above.
  Reload();
}

TRecordsDialog::~TRecordsDialog() = default;

void TRecordsDialog::Reload() {
  const std::string file = Records.JournalFile();
  const QString where = QStringLiteral("\u201C%1\u201D").arg(QString::fromStdString(file));
  // The selected record stays selected when newer ones come in above it.
  std::optional<int64_t> selected;
  // Read before the model is refilled, while the row still matches the records that the model
  // holds.
  if (const QModelIndex at = Table->currentIndex(); at.isValid())
    selected = Model->All()[at.row()].Id;
  try {
    // A journal of its own, read-only, so that what another program added is read as well.
    TJournal journal(file, "vestrel", VESTREL_VERSION);
    Model->Set(journal.Read());
    // Read after the records; one that the states do not mention shows as waiting to be sent.
    if (Sync != nullptr) Model->SetSendStates(TOutbox(journal).States());
    const auto n = Model->All().size();
    // Clears the error detail that an earlier failed read may have left.
    Summary->setToolTip(QString());
    // The plural form passes both values in one arg call, which fills them in a single pass: a
    // "%1" or "%2" within the path is not taken for a placeholder.
    Summary->setText(
        n == 0 ? QStringLiteral("Nenhum registro de calibração em %1.").arg(where)
        : n == 1
            ? QStringLiteral("1 registro de calibração em %1.").arg(where)
            : QStringLiteral("%1 registros de calibração em %2.").arg(QString::number(n), where));
  } catch (const EJournalError& e) {
    // Empties the list, so that old records do not stand beside the message that reading failed;
    // this also disables the export further down.
    Model->Set({});
    Summary->setText(QStringLiteral("Não foi possível ler os registros de calibração. %1")
                         .arg(TWindowRecords::CauseInPortuguese(e.Fault(), file)));
    Summary->setToolTip(QString::fromStdString(e.what()));
  }
  // Outside the try, so the server's status is refreshed even when the journal could not be read.
  if (ServerLine != nullptr) {
    ServerLine->setText(Sync->StatusLine());
    ServerLine->setToolTip(Sync->FailureDetail());
  }
  Table->resizeColumnsToContents();
  if (selected) Select(*selected);
  ExportButton->setEnabled(!Model->All().empty());
  // Called outright because a model reset clears the selection without emitting selectionChanged;
  // the buttons would otherwise stay enabled with nothing selected.
  SelectionChanged();
}

// An id that is not in the list leaves the selection as it is. selectRow also makes the row
// current, which is what the actions read.
void TRecordsDialog::Select(int64_t id) {
  const auto& all = Model->All();
  for (size_t row = 0; row < all.size(); ++row) {
    if (all[row].Id == id) Table->selectRow(static_cast<int>(row));
  }
}

// Export is left out, as it depends on the list having records and not on a selection; Reload sets
// it.
void TRecordsDialog::SelectionChanged() {
  const bool chosen = Table->selectionModel()->hasSelection();
  CertificateButton->setEnabled(chosen);
  IdentifyButton->setEnabled(chosen);
}

// A right click on a record chooses it and offers what the buttons do with it.
void TRecordsDialog::ShowRecordMenu(const QPoint& at) {
  const QModelIndex index = Table->indexAt(at);
  if (index.isValid()) Table->selectRow(index.row());
  // A click below the last row keeps the present selection and offers the menu for that record;
  // with nothing selected there is no menu.
  if (!Table->selectionModel()->hasSelection()) return;
  QMenu menu(this);
  connect(menu.addAction(IdentifyText), &QAction::triggered, this, [this] { IdentifyVehicle(); });
  connect(menu.addAction(CertificateText), &QAction::triggered, this,
          [this] { SaveCertificate(); });
  // The position is in the viewport's coordinates, not the table's, which include the header.
  menu.exec(Table->viewport()->mapToGlobal(at));
}

TAmendDialog* TRecordsDialog::IdentifyVehicle() {
  const QModelIndex at = Table->currentIndex();
  // Both are checked, since a row can stay current after Ctrl+click has deselected it. Null tells
  // the caller that no dialog was opened.
  if (!at.isValid() || !Table->selectionModel()->hasSelection()) return nullptr;
  // A copy, because the list can be reloaded while the dialog is open. For the same reason the
  // callback below keeps the id and not the row.
  const TCalibrationRecord r = Model->All()[at.row()];
  auto* dialog = new TAmendDialog(this, r, [this, id = r.Id](const TAmendment& amendment) {
    const TRecordResult kept = Records.Amend(id, amendment);
    if (!kept.Recorded) {
      TBoxRequest box;
      box.Caption = CaptionFor(mtError);
      box.Type = mtError;
      box.Text = QStringLiteral("A correção do registro nº %1 não pôde ser gravada.")
                     .arg(QString::number(id));
      box.InformativeText = TWindowRecords::CauseInPortuguese(kept.Fault, Records.JournalFile());
      box.DetailedText = QString::fromStdString(kept.Reason);
      ShowBox(box);
    }
    // Returned on failure as well, after the box, so that the dialog learns the outcome.
    return kept;
  });
  // Moves the selection from the record that was amended to the one the dialog wrote.
  connect(dialog, &QDialog::accepted, this, [this, dialog] { Select(dialog->WrittenId()); });
  // Written or cancelled, it is done with.
  connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
  // Returns at once, without waiting for the operator. The pointer handed back holds only until
  // the dialog finishes and is deleted.
  dialog->open();
  return dialog;
}

bool TRecordsDialog::WriteFile(const QString& path, const std::string& bytes) {
  // Writes to a temporary file that replaces the target only at commit, so a failure before then
  // leaves an existing file as it was. A short write counts as failure: 600 of 1000 bytes taken
  // means commit is not reached.
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) &&
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
          static_cast<qint64>(bytes.size()) &&
      file.commit()) {
    Saved->setText(
        QStringLiteral("Gravado em \u201C%1\u201D.").arg(QDir::toNativeSeparators(path)));
    return true;
  }
  TBoxRequest box;
  box.Caption = CaptionFor(mtError);
  box.Type = mtError;
  box.Text = QStringLiteral("Não foi possível gravar o arquivo \u201C%1\u201D.")
                 .arg(QDir::toNativeSeparators(path));
  // Read from the same file object, so it describes whichever step failed.
  box.DetailedText = file.errorString();
  ShowBox(box);
  return false;
}

bool TRecordsDialog::ExportCsv() {
  // Copied: a record written while the file dialog is open reloads the list.
  const std::vector<TCalibrationRecord> all = Model->All();
  // The button is disabled for an empty list, but the method can be called without it.
  if (all.empty()) return false;
  const QString path = SaveFileName(this, QStringLiteral("Exportar registros de calibração"),
                                    SuggestedPath(QStringLiteral("registros-calibracao.csv")),
                                    QStringLiteral("Planilha CSV (*.csv)"));
  if (path.isEmpty()) return false;
  // As a Brazilian spreadsheet opens it, as records --spreadsheet writes it.
  std::string sheet;
  // Header first, then the rows in the list's order, newest first.
  AppendSpreadsheetHeader(sheet);
  for (const TCalibrationRecord& r : all) AppendSpreadsheetRow(sheet, r);
  return WriteFile(path, sheet);
}

bool TRecordsDialog::SaveCertificate() {
  const QModelIndex at = Table->currentIndex();
  if (!at.isValid() || !Table->selectionModel()->hasSelection()) return false;
  const TCalibrationRecord r = Model->All()[at.row()];  // copied, as the export's are
  const QString path =
      SaveFileName(this, QStringLiteral("Certificado de calibração"),
                   SuggestedPath(QStringLiteral("certificado-%1.html").arg(QString::number(r.Id))),
                   QStringLiteral("Página HTML (*.html)"));
  if (path.isEmpty()) return false;
  // WriteFile has already told the operator of the failure, so nothing more is said here.
  if (!WriteFile(path, CertificateHtml(r))) return false;
  // Failing to open the page does not change the result, since the certificate is written; the
  // remark is added to the text WriteFile has just put in Saved.
  if (!OpenFile(QUrl::fromLocalFile(path)))
    Saved->setText(Saved->text() + QStringLiteral(" Não foi possível abri-lo no navegador."));
  return true;
}
