// The calibration records as the window shows them: a menu on the window's background with
// "Registros de calibração…" (Ctrl+R from anywhere in the window), which opens a read-only list
// of the journal's records, newest first, with "Exportar CSV…", "Certificado…" and "Identificar
// veículo…" (a correction of the chosen record, also in its own menu). Built only when asked
// for: nothing of it runs at start-up but the menu's connection and its keys.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QTableView;
class QUrl;
class QWidget;
class TAmendDialog;
class TRecordsModel;
class TServerSync;
class TWindowRecords;

// The background menu of the window; its one entry opens (or raises) the list. The menu key and
// Shift+F10 open the menu of the control with the keyboard focus, which is this one for every
// control without a menu of its own, as a right click there does.
void InstallRecordsMenu(QWidget& window, TWindowRecords& records);

class TRecordsDialog : public QDialog {
  Q_OBJECT

 public:
  TRecordsDialog(QWidget& window, TWindowRecords& records);
  ~TRecordsDialog() override;

  QTableView* Table = nullptr;
  QLabel* Summary = nullptr;  // how many records, and in which file; or why none could be read
  QLabel* Saved = nullptr;    // where the last export went
  // Above the list where a server is named: what waits to be sent, the last contact. Null
  // without a server, and so is the list's "Servidor" column.
  QLabel* ServerLine = nullptr;
  QPushButton* ExportButton = nullptr;       // "Exportar CSV…"
  QPushButton* CertificateButton = nullptr;  // "Certificado…": the selected record's
  QPushButton* IdentifyButton = nullptr;     // "Identificar veículo…": the selected record's
  QPushButton* CloseButton = nullptr;        // "Fechar"

  // Reads the journal again (it does so itself whenever the window writes a record).
  void Reload();
  // Each asks for a file and writes it; false when nothing was written. The certificate, once
  // written, is opened where the system opens a page, to be read and printed.
  bool ExportCsv();
  bool SaveCertificate();
  // Opens the correction of the selected record over the list, which once written is the
  // record selected; null when none is selected.
  TAmendDialog* IdentifyVehicle();

 private:
  void SelectionChanged();
  void ShowRecordMenu(const QPoint& at);
  void Select(int64_t id);
  bool WriteFile(const QString& path, const std::string& bytes);

  TWindowRecords& Records;
  TRecordsModel* Model = nullptr;
  TServerSync* Sync = nullptr;
};

// The list of the window's records: the one open, raised, or a new one.
TRecordsDialog* OpenRecordsList(QWidget& window, TWindowRecords& records);

// Test seam: while set, asks for the file to save to instead of the file dialog; an empty
// answer is a cancel. Returns the previous asker.
using TSaveFileAsker =
    std::function<QString(const QString& caption, const QString& suggested, const QString& filter)>;
TSaveFileAsker SetSaveFileAsker(TSaveFileAsker asker);

// Test seam: while set, opens a written file in place of the system's browser; false when it
// could not. Returns the previous opener.
using TFileOpener = std::function<bool(const QUrl& file)>;
TFileOpener SetFileOpener(TFileOpener opener);
