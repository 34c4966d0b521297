// The dates on a card: kept as the card gives them (YYYYMMDD, or 长期 "long term" for a
// validity without end), compared with a calendar day to tell an expired card.
#pragma once

#include <string>

namespace krdx::host {

struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

// Today in the computer's local time zone: a card is valid through its last day there.
CalendarDate TodayLocal();

bool IsLongTerm(const std::string& validTo);

// True when validTo is a date (YYYYMMDD) before today; false for 长期 and for text that
// is no date, since such a card cannot be shown as expired.
bool IsExpired(const std::string& validTo, const CalendarDate& today);

}  // namespace krdx::host
