#include "Output.h"

#include <chrono>
#include <cstdio>

#include "Json.h"
#include "Spreadsheet.h"
#include "Verdict.h"

namespace {

struct TCivil {
  int Year;
  unsigned Month, Day, Hour, Minute, Second, Millisecond;
};

// The proleptic Gregorian calendar from a count of milliseconds, without the C library's zone
// tables: a record's own offset says what its local time was.
TCivil Civil(int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> moment{milliseconds(ms)};
  const sys_days day = floor<days>(moment);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(moment - day);
  return {static_cast<int>(date.year()),
          static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()),
          static_cast<unsigned>(time.hours().count()),
          static_cast<unsigned>(time.minutes().count()),
          static_cast<unsigned>(time.seconds().count()),
          static_cast<unsigned>(time.subseconds().count())};
}

// value in exactly `width` decimal digits at out (value < 10^width), returning the end.
char* Digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
  return out + width;
}

// "2026-03-05T14:07:09.042" (`between` standing for the T), at out; returns the end. A year
// outside 0 to 9999, which no record's clock gives, is written as printf's %04d writes it.
char* DateTime(char* out, int64_t ms, char between) {
  const TCivil c = Civil(ms);
  if (c.Year < 0 || c.Year > 9999)
    out += std::snprintf(out, 8, "%04d", c.Year);
  else
    out = Digits(out, static_cast<unsigned>(c.Year), 4);
  *out++ = '-';
  out = Digits(out, c.Month, 2);
  *out++ = '-';
  out = Digits(out, c.Day, 2);
  *out++ = between;
  out = Digits(out, c.Hour, 2);
  *out++ = ':';
  out = Digits(out, c.Minute, 2);
  *out++ = ':';
  out = Digits(out, c.Second, 2);
  *out++ = '.';
  return Digits(out, c.Millisecond, 3);
}

// "+05:30", "-03:00" (or with another minus sign), at out; returns the end.
char* Offset(char* out, int minutes, std::string_view minus = "-") {
  if (minutes < 0)
    out = std::copy(minus.begin(), minus.end(), out);
  else
    *out++ = '+';
  const unsigned a = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
  if (a / 60 > 99)  // no zone is that far from UTC, but the file may say so
    out += std::snprintf(out, 12, "%u", a / 60);
  else
    out = Digits(out, a / 60, 2);
  *out++ = ':';
  return Digits(out, a % 60, 2);
}

int64_t LocalMs(int64_t utcMs, int offsetMinutes) { return utcMs + int64_t(offsetMinutes) * 60000; }

char* UtcTime(char* out, int64_t utcMs) {
  out = DateTime(out, utcMs, 'T');
  *out++ = 'Z';
  return out;
}

char* LocalTime(char* out, int64_t utcMs, int offsetMinutes) {
  return Offset(DateTime(out, LocalMs(utcMs, offsetMinutes), 'T'), offsetMinutes);
}

std::string OffsetText(int minutes, std::string_view minus = "-") {
  char text[16];
  return std::string(text, Offset(text, minutes, minus));
}

// A field's value as every form writes it, without copying a text the record holds: the times
// are written into Buffer.
struct TShown {
  enum TKind { Null, Integer, Real, Text } Kind = Null;
  int64_t Number = 0;
  double Fraction = 0;
  std::string_view Words;
  char Buffer[48];
};

struct TShownOf {
  TShown& Out;
  void operator()(int64_t v) const { Integer(v); }
  void operator()(int v) const { Integer(v); }
  void operator()(const std::string& v) const {
    if (!v.empty()) Text(v);
  }
  template <class T>
  void operator()(const std::optional<T>& v) const {
    if (!v) return;
    if constexpr (std::is_floating_point_v<T>) {
      Out.Kind = TShown::Real;
      Out.Fraction = *v;
    } else {
      Integer(*v);
    }
  }
  void operator()(TRequestKind v) const { Text(RequestWord(v)); }
  void operator()(TOutcome v) const { Text(OutcomeWord(v)); }

  void Integer(int64_t v) const {
    Out.Kind = TShown::Integer;
    Out.Number = v;
  }
  void Text(std::string_view v) const {
    Out.Kind = TShown::Text;
    Out.Words = v;
  }
};

void Show(const TRecordField& f, const TCalibrationRecord& r, TShown& out) {
  out.Kind = TShown::Null;
  switch (f.Shown) {
    case TFieldShown::AsKept:
      std::visit(
          [&](auto member) {
            if constexpr (!std::is_same_v<decltype(member), std::monostate>)
              TShownOf{out}(r.*member);
          },
          f.Member);
      return;
    case TFieldShown::UtcTime:
      out.Kind = TShown::Text;
      out.Words = std::string_view(out.Buffer, UtcTime(out.Buffer, r.TimeUtcMs) - out.Buffer);
      return;
    case TFieldShown::LocalTime:
      out.Kind = TShown::Text;
      out.Words = std::string_view(
          out.Buffer, LocalTime(out.Buffer, r.TimeUtcMs, r.UtcOffsetMinutes) - out.Buffer);
      return;
    case TFieldShown::DigestForm:
      out.Kind = TShown::Integer;
      out.Number = DigestFormOf(r);
      return;
    case TFieldShown::RunResolution:
      if (r.Request != TRequestKind::Finish || !r.PulsesCounted) return;
      if (const auto percent = RunResolutionPercent(*r.PulsesCounted)) {
        out.Kind = TShown::Real;
        out.Fraction = *percent;
      }
      return;
  }
}

// Numbers as JSON writes them, so that every form shows 12.5 the same way.
void AppendPlain(std::string& out, const TShown& v) {
  switch (v.Kind) {
    case TShown::Null:
      break;
    case TShown::Integer:
      AppendNumber(out, v.Number);
      break;
    case TShown::Real:
      AppendNumber(out, v.Fraction);
      break;
    case TShown::Text:
      out += v.Words;
      break;
  }
}

// The fields that have a key, in the table's order.
template <class F>
void EachKeyed(F&& f) {
  for (const TRecordField& field : RecordFieldTable())
    if (field.Key != nullptr) f(field);
}

}  // namespace

std::string UtcTimeText(int64_t utcMs) {
  char text[48];
  return std::string(text, UtcTime(text, utcMs));
}

std::string LocalTimeText(int64_t utcMs, int offsetMinutes) {
  char text[48];
  return std::string(text, LocalTime(text, utcMs, offsetMinutes));
}

TFieldValue FieldValue(const TRecordField& field, const TCalibrationRecord& r) {
  TShown v;
  Show(field, r, v);
  switch (v.Kind) {
    case TShown::Integer:
      return v.Number;
    case TShown::Real:
      return v.Fraction;
    case TShown::Text:
      return std::string(v.Words);
    case TShown::Null:
      break;
  }
  return std::monostate{};
}

std::vector<std::pair<const char*, TFieldValue>> RecordFields(const TCalibrationRecord& r) {
  std::vector<std::pair<const char*, TFieldValue>> fields;
  EachKeyed([&](const TRecordField& f) { fields.emplace_back(f.Key, FieldValue(f, r)); });
  return fields;
}

std::string JsonLine(const TCalibrationRecord& r) {
  std::string line;
  line.reserve(704);
  char separator = '{';
  TShown v;
  EachKeyed([&](const TRecordField& f) {
    line += separator;
    separator = ',';
    line += '"';
    line += f.Key;
    line += "\":";
    Show(f, r, v);
    if (v.Kind == TShown::Text)
      AppendJsonString(line, v.Words);
    else if (v.Kind == TShown::Null)
      line += "null";
    else
      AppendPlain(line, v);
  });
  line += '}';
  return line;
}

namespace {

// The plain line's tail: every field but those its head shows; the digests and their form,
// which only the forms a digest is recomputed from carry; and the workshop's address, document
// and responsible, the same on every record of a station, which its name stands for.
bool InPlainTail(const TRecordField& f) {
  for (const char* left :
       {"id", "time_utc", "time_local", "port", "request", "outcome", "previous_digest", "digest",
        "workshop_address", "workshop_document", "workshop_responsible"})
    if (std::string_view(f.Key) == left) return false;
  return f.Shown != TFieldShown::DigestForm;
}

}  // namespace

std::string PlainLine(const TCalibrationRecord& r) {
  char when[48];
  char* end = DateTime(when, LocalMs(r.TimeUtcMs, r.UtcOffsetMinutes), ' ');
  *end++ = ' ';
  end = Offset(end, r.UtcOffsetMinutes);
  std::string line;
  line.reserve(400);
  line += '#';
  AppendNumber(line, r.Id);
  line += ' ';
  line.append(when, end);
  line += ' ';
  line += r.Port.empty() ? "-" : r.Port;
  line += ' ';
  line += RequestWord(r.Request);
  line += ' ';
  line += OutcomeWord(r.Outcome);
  static const std::vector<const TRecordField*> tail = [] {
    std::vector<const TRecordField*> fields;
    EachKeyed([&](const TRecordField& f) {
      if (InPlainTail(f)) fields.push_back(&f);
    });
    return fields;
  }();
  TShown v;
  for (const TRecordField* f : tail) {
    Show(*f, r, v);
    if (v.Kind == TShown::Null) continue;
    line += ' ';
    line += f->Key;
    line += '=';
    if (v.Kind == TShown::Text && v.Words.find_first_of(" \t\"\r\n") != std::string_view::npos)
      AppendJsonString(line, v.Words);
    else
      AppendPlain(line, v);
  }
  return line;
}

namespace {

// A text that a spreadsheet would run as a formula gets a ' before it (inside the quotes, when
// quoted); a number never does.
void AppendCsvField(std::string& out, const TShown& v) {
  if (v.Kind != TShown::Text) {
    AppendPlain(out, v);
    return;
  }
  const bool guarded = StartsLikeAFormula(v.Words);
  if (v.Words.find_first_of(",\"\r\n") == std::string_view::npos) {
    if (guarded) out += '\'';
    out += v.Words;
    return;
  }
  out += '"';
  if (guarded) out += '\'';
  for (char c : v.Words) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

void WriteCsvHeader(std::ostream& out, bool byteOrderMark) {
  std::string line = byteOrderMark ? "\xEF\xBB\xBF" : "";
  const char* separator = "";
  EachKeyed([&](const TRecordField& f) {
    line += separator;
    line += f.Key;
    separator = ",";
  });
  line += "\r\n";
  out << line;
}

void WriteCsvRow(std::ostream& out, const TCalibrationRecord& r) {
  std::string line;
  line.reserve(400);
  bool first = true;
  TShown v;
  EachKeyed([&](const TRecordField& f) {
    if (!first) line += ',';
    first = false;
    Show(f, r, v);
    AppendCsvField(line, v);
  });
  line += "\r\n";
  out << line;
}

std::string HtmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

const char* RequestInPortuguese(TRequestKind kind) {
  switch (kind) {
    case TRequestKind::Start:
      return "Início de calibração manual";
    case TRequestKind::Finish:
      return "Finalização de calibração manual";
    case TRequestKind::Cancel:
      return "Cancelamento de calibração manual";
    case TRequestKind::Force:
      return "Configuração forçada de pulsos por km";
  }
  return "";
}

const char* OutcomeInPortuguese(TOutcome outcome) {
  switch (outcome) {
    case TOutcome::Accepted:
      return "Aceito pelo sensor";
    case TOutcome::Refused:
      return "Recusado pelo sensor";
    case TOutcome::NoAnswer:
      return "Sem resposta do sensor";
    case TOutcome::DeviceGone:
      return "Sensor desconectado";
  }
  return "";
}

std::string BrazilianLocalTime(int64_t utcMs, int offsetMinutes) {
  const TCivil local = Civil(LocalMs(utcMs, offsetMinutes));
  char when[64];
  std::snprintf(when, sizeof when, "%02u/%02u/%04d %02u:%02u:%02u", local.Day, local.Month,
                local.Year, local.Hour, local.Minute, local.Second);
  return when;
}

namespace {

constexpr const char* Unknown = "—";

// A row of the certificate: its label, and its value under an id a reader (or a test) can
// find it by.
std::string Row(const char* label, const char* id, const std::string& value) {
  // Only the value is escaped. The label and id go in as they are, so they must be literals fit
  // for HTML, and each id must be used once on the page.
  return std::string("<tr><th>") + label + "</th><td id=\"" + id + "\">" +
         (value.empty() ? Unknown : HtmlEscaped(value)) + "</td></tr>\n";
}

// Brazilian Portuguese writes a decimal comma.
std::string DecimalComma(std::string text) {
  for (char& c : text)
    if (c == '.') c = ',';
  return text;
}

template <class T>
std::string Number(const std::optional<T>& v, const char* unit = "") {
  if (!v) return "";
  std::string text;
  if constexpr (std::is_floating_point_v<T>)
    AppendNumber(text, static_cast<double>(*v));
  else
    AppendNumber(text, static_cast<int64_t>(*v));
  return DecimalComma(text) + unit;
}

// A length of time as a person reads it, to the tenth of a second (the record keeps it whole).
std::string Tenths(const std::optional<double>& v, const char* unit) {
  if (!v) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", *v);
  return DecimalComma(text) + unit;
}

// The keys of the record's digest form, as a reader recomputing the digest picks them out of
// the JSON line.
std::string DigestKeys(const TCalibrationRecord& r) {
  std::string keys;
  for (const TDigestForm& form : DigestForms()) {
    if (form.Version != DigestFormOf(r)) continue;
    for (const TDigestField& f : form.Fields) keys += std::string(keys.empty() ? "" : ", ") + f.Key;
  }
  return keys;
}

std::string Section(const char* title, const std::string& rows, const char* kind = "") {
  return std::string("<section class=\"") + kind + "\"><h2>" + title + "</h2>\n<table>\n" + rows +
         "</table></section>\n";
}

// Two sections side by side, to keep the page to one sheet.
std::string Pair(const std::string& left, const std::string& right) {
  return "<div class=\"pair\">\n<div>\n" + left + "</div>\n<div>\n" + right + "</div>\n</div>\n";
}

bool IsRun(TRequestKind kind) { return kind != TRequestKind::Force; }

// How the figure was obtained, in the certificate's words.
std::string MethodText(const TCalibrationRecord& r) {
  if (!IsRun(r.Request)) return "configuração forçada";
  std::string text = "percurso de calibração manual";
  if (r.Metres) text += " de " + std::to_string(*r.Metres) + " m";
  return text;
}

// A run's figure is no finer than one pulse in those counted; a forced figure has no run that
// bounds it.
std::string ResolutionText(const TCalibrationRecord& r) {
  if (!IsRun(r.Request)) return "nenhuma (sem percurso)";
  if (r.Request != TRequestKind::Finish || !r.PulsesCounted) return "";
  return RunResolutionText(*r.PulsesCounted, TLanguage::Portuguese);
}

// The count recorded gives the figure when it was read after the acceptance, as the device
// still showed it; a count read before the finish (the last status of the run, as a record that
// could not take that reading carries) may be up to a second of driving short of it.
bool CountGivesTheFigure(const TCalibrationRecord& r) {
  if (r.Request != TRequestKind::Finish || !r.Metres || !r.PulsesCounted || !r.FigureAfter)
    return true;
  return FigureFollowsFromCount(*r.Metres, *r.PulsesCounted, *r.FigureAfter);
}

constexpr const char* CountBeforeFinishNote =
    "A contagem mostrada é a última que o sensor informou antes da finalização, até cerca de um "
    "segundo antes dela; o sensor calculou o fator com a sua própria contagem no instante da "
    "finalização. Por isso a contagem dividida pela distância não dá exatamente o fator obtido.";

constexpr const char* Style = R"(<style>
@page { size: A4; margin: 12mm 14mm; }
html { background: #fff; color: #000; }
body { font-family: "Liberation Sans", "DejaVu Sans", Arial, sans-serif; font-size: 9pt;
       max-width: 182mm; margin: 0 auto; line-height: 1.25; }
h1 { font-size: 14pt; margin: 0 0 1mm; }
h2 { font-size: 9.5pt; margin: 2.5mm 0 0.8mm; border-bottom: 0.3mm solid #000; }
p.sub { margin: 0 0 1mm; }
.pair { display: grid; grid-template-columns: 1fr 1fr; column-gap: 6mm; }
section { page-break-inside: avoid; }
table { width: 100%; border-collapse: collapse; }
th, td { text-align: left; vertical-align: top; padding: 0.45mm 1.5mm; border-bottom: 0.2mm solid #bbb; }
th { width: 40%; font-weight: normal; color: #333; }
td { font-weight: bold; overflow-wrap: anywhere; }
section.wide th { width: 24%; }
table.corrections th, table.corrections td { width: auto; font-size: 8.5pt; }
table.corrections th { font-weight: bold; color: #000; }
table.corrections td { font-weight: normal; }
.digest { font-family: "Liberation Mono", "DejaVu Sans Mono", monospace; font-size: 8pt; }
.warning { color: #a00000; }
.signature { margin: 8mm 0 0 50%; text-align: center; page-break-inside: avoid; }
.signature .line { border-top: 0.3mm solid #000; margin-bottom: 1mm; }
footer { margin-top: 4mm; font-size: 7.5pt; color: #333; }
footer p { margin: 0 0 1mm; }
footer .only { font-size: 8.5pt; color: #000; font-weight: bold; }
footer .page { text-align: right; }
</style>
)";

// What the digest and the chain show, and what they cannot: said where the digest is printed.
std::string DigestFooter(const TCalibrationRecord& r, const std::string& form) {
  std::string text =
      "<p>O resumo SHA-256 é calculado sobre o registro escrito como uma linha JSON de um objeto "
      "com somente as chaves da sua forma de resumo, nessa ordem, cada uma com o valor que a "
      "linha do registro em <code>vestrel-cli records --history --json</code> lhe dá (essa linha "
      "leva "
      "ainda outras chaves, como <code>digest_form</code>, que ficam de fora do resumo); "
      "qualquer alteração do registro muda o resumo.\nNa forma " +
      form + " do resumo, a linha leva somente as chaves <code>" + HtmlEscaped(DigestKeys(r)) +
      "</code>, nessa ordem.</p>\n";
  if (DigestFormOf(r) == 1)
    return text +
           "<p>Este registro foi escrito antes do encadeamento dos registros: o seu resumo "
           "responde somente por ele.</p>\n";
  return text +
         "<p>Cada registro leva o resumo do registro escrito antes dele "
         "(<code>previous_digest</code>), e assim o resumo deste responde também por todos os "
         "anteriores: um registro alterado, removido ou inserido antes deste depois que este "
         "certificado foi entregue é mostrado por <code>vestrel-cli records verify</code> e pelo "
         "resumo impresso aqui, que deixa de conferir. O encadeamento não mostra um diário "
         "reescrito por inteiro antes que qualquer certificado ou cópia dele tivesse saído do "
         "computador.</p>\n";
}

// A field as a correction shows it, unknown as the certificate says it.
std::string Shown(const std::string& value) { return value.empty() ? Unknown : HtmlEscaped(value); }

// What each correction changed, from what, when, by whom and why: the record's current state
// above is the original with these applied.
std::string CorrectionsSection(const TCalibration& c) {
  std::string rows =
      "<tr><th>Nº</th><th>Data e hora</th><th>Por</th><th>Alteração</th>"
      "<th>Motivo</th></tr>\n";
  for (const TCorrection& k : c.Corrections) {
    const TCalibrationRecord& a = k.Record;
    const std::string id = "correction-" + std::to_string(a.Id);
    std::string by = a.User;
    if (!a.Computer.empty()) by += (by.empty() ? "" : " em ") + a.Computer;
    std::string changes;
    for (const TFieldChange& change : k.Changes)
      changes += std::string(changes.empty() ? "" : "; ") + change.Field->Label + ": " +
                 Shown(change.From) + " → " + Shown(change.To);
    rows += "<tr><td id=\"" + id + "\">" + std::to_string(a.Id) + "</td><td id=\"" + id +
            "-when\">" + BrazilianLocalTime(a.TimeUtcMs, a.UtcOffsetMinutes) + "</td><td id=\"" +
            id + "-by\">" + Shown(by) + "</td><td id=\"" + id + "-changes\">" +
            (changes.empty() ? std::string(Unknown) : changes) + "</td><td id=\"" + id +
            "-reason\">" + Shown(a.AmendReason) + "</td></tr>\n";
  }
  return "<section class=\"wide\"><h2>Retificações</h2>\n<table class=\"corrections\">\n" + rows +
         "</table></section>\n";
}

// What the figure is worth: a manual run's resolution, judged or not, and the verdict on the
// figure with each check and the limits it was judged by, where the record keeps one.
std::string LimitsSection(const TCalibrationRecord& r) {
  std::string rows;
  if (r.Request == TRequestKind::Finish && r.PulsesCounted)
    rows += Row("Resolução do percurso", "resolution",
                RunResolutionText(*r.PulsesCounted, TLanguage::Portuguese));
  if (const std::optional<TVerdict> verdict = VerdictOf(r)) {
    rows += Row("Veredito", "verdict", VerdictInPortuguese(verdict->Kind));
    for (const TLimitCheck& check : verdict->Checks)
      rows += std::string("<tr><th>") + HtmlEscaped(CheckText(check, TLanguage::Portuguese)) +
              "</th><td id=\"check-" + HtmlEscaped(check.Key) + "\">" +
              (check.Passed ? "Atendido" : "Não atendido") + "</td></tr>\n";
    rows += Row("Perfil de limites", "limits-profile", verdict->Profile) +
            "<tr><th>Resumo SHA-256 dos limites</th><td id=\"limits-digest\" class=\"digest\">" +
            HtmlEscaped(verdict->LimitsDigest) + "</td></tr>\n";
  } else if (!r.Verdict.empty()) {
    rows += Row("Veredito", "verdict", r.Verdict);
  }
  return rows.empty() ? "" : Section("Limites da oficina", rows);
}

}  // namespace

std::string CertificateHtml(const TCalibrationRecord& r) { return CertificateHtml({r, {}, r}); }

std::string CertificateHtml(const TCalibration& c) {
  const TCalibrationRecord& r = c.Current;
  const std::string form = std::to_string(DigestFormOf(r));
  const std::string when = BrazilianLocalTime(r.TimeUtcMs, r.UtcOffsetMinutes);
  std::string zone = std::string("UTC") + OffsetText(r.UtcOffsetMinutes, "−");
  std::string id = std::to_string(r.Id);
  const std::string digest = RecordDigest(c.Original);

  std::string workshop = Row("Nome", "workshop-name", r.WorkshopName) +
                         Row("Endereço", "workshop-address", r.WorkshopAddress) +
                         Row("Documento (CNPJ)", "workshop-document", r.WorkshopDocument) +
                         Row("Responsável técnico", "workshop-responsible", r.WorkshopResponsible);
  std::string item = Row("Veículo", "vehicle", r.Vehicle) +
                     Row("Operador", "operator", r.Operator) +
                     Row("Estação", "station", r.Station) + Row("Observação", "note", r.Note);
  std::string calibration =
      Row("Pedido", "request", RequestInPortuguese(r.Request)) +
      Row("Método", "method", MethodText(r)) +
      Row("Resultado", "outcome", OutcomeInPortuguese(r.Outcome)) +
      (r.Outcome == TOutcome::Refused ? Row("Motivo da recusa", "refusal-reason", r.RefusalReason)
                                      : "") +
      Row("Data e hora", "local-time", when + " (" + zone + ")");
  std::string result = Row("Pulsos por km pedidos", "pulses-per-km", Number(r.PulsesPerKm)) +
                       Row("Pulsos por km antes", "figure-before", Number(r.FigureBefore)) +
                       Row("Pulsos por km depois", "figure-after", Number(r.FigureAfter)) +
                       Row("Resolução", "resolution", ResolutionText(r));
  std::string run = Row("Distância percorrida", "metres", Number(r.Metres, " m")) +
                    Row("Pulsos contados", "pulses-counted", Number(r.PulsesCounted)) +
                    Row("Duração", "run-seconds", Tenths(r.RunSeconds, " s"));
  if (!CountGivesTheFigure(r)) run += Row("Nota", "pulses-note", CountBeforeFinishNote);
  std::string adapter = Row("Porta", "port", r.Port) +
                        Row("Fabricante (USB)", "usb-vendor", r.UsbVendor) +
                        Row("Produto (USB)", "usb-product", r.UsbProduct) +
                        Row("Número de série", "usb-serial", r.UsbSerial);
  std::string record =
      Row("Computador", "computer", r.Computer) + Row("Usuário", "user", r.User) +
      Row("Programa", "program", r.Program + (r.Version.empty() ? "" : " " + r.Version));
  if (r.Amends)
    record += Row("Retifica o registro nº", "amends", std::to_string(*r.Amends)) +
              Row("Motivo da retificação", "amend-reason", r.AmendReason);

  std::string integrity =
      "<tr><th>Resumo SHA-256 do registro</th><td id=\"digest\" class=\"digest\">" + digest +
      "</td></tr>\n" + Row("Forma do resumo", "digest-form", form);
  if (DigestFormOf(r) != 1)
    integrity +=
        "<tr><th>Resumo do registro anterior</th><td id=\"previous-digest\" "
        "class=\"digest\">" +
        (r.PreviousDigest.empty() ? std::string("nenhum: é o primeiro registro")
                                  : HtmlEscaped(r.PreviousDigest)) +
        "</td></tr>\n";
  if (!c.Corrections.empty()) {
    const TCalibrationRecord& last = c.Corrections.back().Record;
    integrity += "<tr><th>Resumo da retificação nº " + std::to_string(last.Id) +
                 "</th><td id=\"last-correction-digest\" class=\"digest\">" + RecordDigest(last) +
                 "</td></tr>\n";
  }
  // A record changed after it was written gives another digest than the one written with it:
  // the page says so rather than vouch for what it shows. The digest shown is the original's,
  // taken of it as written, not of the current state.
  std::vector<const TCalibrationRecord*> written = {&c.Original};
  for (const TCorrection& k : c.Corrections) written.push_back(&k.Record);
  std::string changed;
  for (const TCalibrationRecord* w : written)
    if (DigestFormOf(*w) != 1 && RecordDigest(*w) != w->Digest)
      changed += std::string(changed.empty() ? "" : " ") + "O registro nº " +
                 std::to_string(w->Id) + " não confere com o resumo gravado com ele (" + w->Digest +
                 "): foi alterado depois de escrito.";
  if (!changed.empty())
    integrity += "<tr class=\"warning\"><th>Atenção</th><td id=\"digest-mismatch\">" +
                 HtmlEscaped(changed) + "</td></tr>\n";

  std::string signature =
      "<div class=\"signature\"><div class=\"line\"></div><div id=\"signature-name\">" +
      HtmlEscaped(r.WorkshopResponsible) + "</div><div>Responsável técnico" +
      (r.WorkshopName.empty() ? "" : " — " + HtmlEscaped(r.WorkshopName)) + "</div></div>\n";

  return std::string(R"(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<title>Certificado de calibração nº )") +
         id + "</title>\n" + Style + R"(</head>
<body>
<h1>Certificado de calibração do sensor hodômetro</h1>
<p class="sub">Registro nº <b id="record-id">)" +
         id + "</b> do diário de calibrações" +
         (r.CorrectedBy ? ", retificado pelo registro nº <span id=\"corrected-by\">" +
                              std::to_string(*r.CorrectedBy) + "</span>"
                        : std::string()) +
         "</p>\n" + Pair(Section("Oficina", workshop), Section("Item calibrado", item)) +
         Pair(Section("Calibração", calibration) + Section("Adaptador serial", adapter),
              Section("Resultado", result) + LimitsSection(r) +
                  Section("Percurso de calibração", run) + Section("Registro", record)) +
         (c.Corrections.empty() ? std::string() : CorrectionsSection(c)) +
         Section("Integridade", integrity, "wide") + signature +
         "<footer>\n<p class=\"only\">Os resultados referem-se somente ao item calibrado.</p>\n" +
         DigestFooter(r, form) + "<p class=\"page\" id=\"page\">Página 1 de 1</p>\n</footer>\n" +
         R"(</body>
</html>
)";
}
