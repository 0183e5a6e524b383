/*
 * Connects the settings' limits with the window's records and boxes. The limits are read from the
 * settings and handed to the records, whose OutsideLimits signal then leads to a warning that
 * waits until no box is open. A run can also be refused beforehand against limits the caller
 * passes in.
 */
#include "LimitsWarning.h"

#include "Framework.h"
#include "ProfileLimits.h"
#include "Settings.h"
#include "WindowRecords.h"

TLimits WindowLimits() {
  const TSettingsLoad load = LoadSettings();
  TLimits none;
  // The fallback still carries a profile name. It serves both for settings that fail to load and
  // for a profile that yields no limits.
  none.Profile = DefaultLimitsProfile;
  if (!load.Ok()) return none;
  return ProfileLimits(load.Settings, StationProfile(load.Settings)).value_or(none);
}

void InstallLimitsWarning(TWindowRecords& records) {
  // The limits are read once, here; a later change to the settings has no effect until SetLimits
  // is called again.
  records.SetLimits(WindowLimits());
  QObject::connect(&records, &TWindowRecords::OutsideLimits, &records,
                   [](const QString& failedChecks, std::optional<int> figureBefore) {
                     // The values are captured by copy because the function may run long after the
                     // signal's own arguments are gone.
                     WhenNoBoxIsOpen([failedChecks, figureBefore] {
                       WarnOutsideLimits(failedChecks, figureBefore);
                     });
                   });
}

void WarnOutsideLimits(const QString& failedChecks, std::optional<int> figureBefore) {
  TBoxRequest box;
  box.Caption = CaptionFor(mtWarning);
  box.Type = mtWarning;
  box.Buttons = mbOK;
  box.Text = failedChecks;
  // What it would take to put the figure back, should the operator choose to.
  if (figureBefore)
    box.InformativeText =
        QStringLiteral("O fator anterior era de %1 pulsos/km.").arg(QString::number(*figureBefore));
  ShowBox(box);
}

bool RunRefusedByLimits(int metres, const TLimits& limits) {
  const auto why = RefuseBeforeRun(metres, limits, TLanguage::Portuguese);
  if (!why) return false;
  MessageDlg(QString::fromStdString(*why), mtError, mbOK);
  return true;
}
