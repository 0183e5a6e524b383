/*
 * Turns request kinds and outcomes into words and back through one table each, so both directions
 * agree, and checks a finish's figure against its pulse count in whole numbers.
 */
#include "Record.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<TRequestKind, const char*>, 4> Requests{{
    {TRequestKind::Start, "start"},
    {TRequestKind::Finish, "finish"},
    {TRequestKind::Cancel, "cancel"},
    {TRequestKind::Force, "force"},
}};
constexpr std::array<std::pair<TOutcome, const char*>, 4> Outcomes{{
    {TOutcome::Accepted, "accepted"},
    {TOutcome::Refused, "refused"},
    {TOutcome::NoAnswer, "no-answer"},
    {TOutcome::DeviceGone, "device-gone"},
}};

template <class TEnum, size_t N>
const char* WordOf(const std::array<std::pair<TEnum, const char*>, N>& table, TEnum value) {
  for (const auto& [v, word] : table)
    if (v == value) return word;
  // Reached only by a value its table lacks; neither table holds this word, so ValueOf gives
  // nothing for it.
  return "?";
}

template <class TEnum, size_t N>
std::optional<TEnum> ValueOf(const std::array<std::pair<TEnum, const char*>, N>& table,
                             const std::string& word) {
  for (const auto& [v, w] : table)
    if (word == w) return v;
  return std::nullopt;
}

}  // namespace

bool FigureFollowsFromCount(int metres, int64_t pulses, int64_t figure) {
  if (metres <= 0) return false;
  const int64_t scaled = pulses * 1000;
  const int64_t below = scaled / metres;
  // With 5 pulses over 3 metres, 5000 / 3 gives 1666 with a remainder, so 1666 or 1667 passes; 6
  // pulses divide evenly, so only 2000 does.
  return figure == below || (scaled % metres != 0 && figure == below + 1);
}

const char* RequestWord(TRequestKind kind) { return WordOf(Requests, kind); }
const char* OutcomeWord(TOutcome outcome) { return WordOf(Outcomes, outcome); }
std::optional<TRequestKind> RequestFromWord(const std::string& word) {
  return ValueOf(Requests, word);
}
std::optional<TOutcome> OutcomeFromWord(const std::string& word) { return ValueOf(Outcomes, word); }
