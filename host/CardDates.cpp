#include "host/CardDates.h"

#include <ctime>
#include <mutex>

namespace krdx::host {
namespace {

// YYYYMMDD as a number, or -1 for other text.
long DateNumber(const std::string& text) {
  if (text.size() != 8) return -1;
  long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

CalendarDate TodayLocal() {
  // std::localtime shares one buffer; the lock keeps the host layer's callers apart.
  static std::mutex mutex;
  const std::time_t now = std::time(nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  const std::tm* local = std::localtime(&now);
  if (local == nullptr) return {};
  return {local->tm_year + 1900, local->tm_mon + 1, local->tm_mday};
}

bool IsLongTerm(const std::string& validTo) { return validTo == "长期"; }

bool IsExpired(const std::string& validTo, const CalendarDate& today) {
  const long end = DateNumber(validTo);
  if (end < 0) return false;
  return end < today.year * 10000L + today.month * 100L + today.day;
}

}  // namespace krdx::host
