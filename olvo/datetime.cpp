/*
 * Keeps a moment as a count of seconds, converts it to and from local calendar fields, and parses
 * dates out of text. Getters such as getYear() break the count down afresh through local(), while
 * set() and add() build calendar fields and pass them through mktime(). The fraction and the
 * millisecond timer are held beside the count and take no part in comparisons. timespan splits a
 * difference in seconds into units, and string2date fills separate date, time and zone fields
 * without turning them into a moment.
 */
#include "olvo/datetime.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "olvo/string.h"
#include "olvo/strfunc.h"

namespace olvo {

namespace {

long long wallClockMillis(struct timeb* tb)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tb->time = ts.tv_sec;
    tb->millitm = static_cast<unsigned short>(ts.tv_nsec / 1000000);
    tb->timezone = 0;
    tb->dstflag = 0;
    return static_cast<long long>(tb->time) * 1000 + tb->millitm;
}

// Moves whole units of a field into the next larger one so that the field
// ends up in [0, base), also for negative values.
void carry(int& field, int& next, int base)
{
    // Division truncates towards zero, so a negative remainder needs one more unit borrowed: 125
    // seconds leave 5 and carry 2, while -1 starts as 0 units with remainder -1 and ends as 59
    // with -1 carried.
    int units = field / base;
    field %= base;
    if (field < 0) {
        field += base;
        units -= 1;
    }
    next += units;
}

// atoi of a piece; a piece without text reads as 0.
int numberOf(olvo::string* piece)
{
    return piece->isEmpty() ? 0 : atoi(piece->get());
}

}  // namespace

// ---------------------------------------------------------------- datetime

datetime::datetime() : at(time(nullptr)), szTime(), tb(), nTimer(0), nFraction(0) {}

// The count is read atomically because other may be the shared object of getCurrent(), which
// another thread can be refreshing.
datetime::datetime(const datetime& other)
    : at(other.loadAt()), tb(other.tb), nTimer(other.nTimer), nFraction(other.nFraction)
{
    memcpy(szTime, other.szTime, sizeof(szTime));
}

datetime::~datetime() {}

// One shared object is refreshed and handed out at each call, so a reference kept from earlier
// moves on too; copy it to hold a moment.
datetime& datetime::getCurrent()
{
    static datetime current;
    __atomic_store_n(&current.at, time(nullptr), __ATOMIC_RELAXED);
    return current;
}

time_t datetime::loadAt() const
{
    return __atomic_load_n(&at, __ATOMIC_RELAXED);
}

void datetime::operator=(const datetime& now)
{
    at = now.loadAt();
}

// False means the count has no local calendar form; the field getters then return 0 and
// getDayOfWeek() returns weekday_error.
bool datetime::local(struct tm* out) const
{
    const time_t t = at;
    return localtime_r(&t, out) != nullptr;
}

int datetime::getYear()
{
    struct tm tm;
    return local(&tm) ? tm.tm_year + 1900 : 0;
}

int datetime::getMonth()
{
    struct tm tm;
    return local(&tm) ? tm.tm_mon + 1 : 0;
}

int datetime::getDay()
{
    struct tm tm;
    return local(&tm) ? tm.tm_mday : 0;
}

int datetime::getHour()
{
    struct tm tm;
    return local(&tm) ? tm.tm_hour : 0;
}

int datetime::getMinute()
{
    struct tm tm;
    return local(&tm) ? tm.tm_min : 0;
}

int datetime::getSecond()
{
    struct tm tm;
    return local(&tm) ? tm.tm_sec : 0;
}

datetime::tWeekday datetime::getDayOfWeek()
{
    struct tm tm;
    return local(&tm) ? static_cast<tWeekday>(tm.tm_wday) : weekday_error;
}

char* datetime::getMonthName()
{
    static char names[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static char none[1] = {0};
    const int month = getMonth();
    // A month of 0, from a failed conversion, gives the empty text. Both results are static
    // storage, so callers must not free them.
    return month >= 1 && month <= 12 ? names[month - 1] : none;
}

void datetime::set(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond,
                   int fraction)
{
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    // struct tm counts years from 1900 and months from 0. mktime() also evens out fields beyond
    // their range, so 32 January becomes 1 February.
    tm.tm_year = nYear - 1900;
    tm.tm_mon = nMonth - 1;
    tm.tm_mday = nDay;
    tm.tm_hour = nHour;
    tm.tm_min = nMinute;
    tm.tm_sec = nSecond;
    // Let the C library decide whether daylight saving applies on that date,
    // so that a summer time reads back as it was set.
    tm.tm_isdst = -1;
    at = mktime(&tm);
    // The unit is nanoseconds, as getLongLong() divides by 1000000 to reach milliseconds:
    // 250000000 adds 250.
    nFraction = fraction;
}

void datetime::set(long long seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr) {
        at = t;
        return;
    }
    at = mktime(&tm);
}

void datetime::setTime(int nHour, int nMinute, int nSecond)
{
    struct tm tm;
    if (!local(&tm)) {
        return;
    }
    tm.tm_hour = nHour;
    tm.tm_min = nMinute;
    tm.tm_sec = nSecond;
    // The new hour may lie on the other side of a daylight saving switch, so the flag read for the
    // old time cannot be kept.
    tm.tm_isdst = -1;
    at = mktime(&tm);
}

void datetime::setTime(char* pszTime)
{
    if (pszTime == nullptr || *pszTime == 0) {
        return;
    }
    try {
        olvo::string text(pszTime);
        // "2024/03/05 07:08:09" is cut at the slashes into 2024, 03 and "05 07:08:09", the last
        // one at the blank, and its clock part at the colons. If a date part, the time or a clock
        // part is missing, nothing is set. getTime() writes this same layout.
        strArr* date = text.split("/");
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        bool complete = false;
        if (date->length >= 3 && !date->get(2)->isEmpty()) {
            strArr* dayAndTime = date->get(2)->split(" ");
            if (dayAndTime->length >= 2 && !dayAndTime->get(1)->isEmpty()) {
                strArr* clock = dayAndTime->get(1)->split(":");
                if (clock->length >= 3) {
                    year = numberOf(date->get(0));
                    month = numberOf(date->get(1));
                    day = numberOf(dayAndTime->get(0));
                    hour = numberOf(clock->get(0));
                    minute = numberOf(clock->get(1));
                    second = numberOf(clock->get(2));
                    complete = true;
                }
                delete clock;
            }
            delete dayAndTime;
        }
        delete date;
        if (complete) {
            set(year, month, day, hour, minute, second, 0);
        }
    } catch (...) {
        // A text that cannot be read leaves the time as it was.
    }
}

unsigned long datetime::getLong()
{
    return static_cast<unsigned long>(at);
}

long long datetime::getLongLong()
{
    return static_cast<long long>(at) * 1000 + nFraction / 1000000;
}

char* datetime::getTime()
{
    // The result is this object's own buffer, which the next getTime() or getDaytime() overwrites.
    snprintf(szTime, sizeof(szTime), "%04d/%02d/%02d %02d:%02d:%02d", getYear(), getMonth(),
             getDay(), getHour(), getMinute(), getSecond());
    return szTime;
}

char* datetime::getDaytime()
{
    snprintf(szTime, sizeof(szTime), "%02d:%02d:%02d", getHour(), getMinute(), getSecond());
    return szTime;
}

double datetime::operator-(const datetime& time)
{
    return difftime(at, time.loadAt());
}

bool datetime::operator>(const datetime& time)
{
    return difftime(at, time.loadAt()) > 0;
}

bool datetime::operator<(const datetime& time)
{
    return difftime(at, time.loadAt()) < 0;
}

bool datetime::operator==(const datetime& time)
{
    return difftime(at, time.loadAt()) == 0;
}

bool datetime::operator>=(const datetime& time)
{
    return difftime(at, time.loadAt()) >= 0;
}

bool datetime::operator<=(const datetime& time)
{
    return difftime(at, time.loadAt()) <= 0;
}

bool datetime::operator!=(const datetime& time)
{
    return difftime(at, time.loadAt()) != 0;
}

void datetime::startTimer()
{
    nTimer = wallClockMillis(&tb);
}

long long datetime::endTimer()
{
    return wallClockMillis(&tb) - nTimer;
}

long long datetime::getMiliseconds()
{
    // Reading the clock here also restarts the timer, so a later endTimer() counts from this call.
    nTimer = wallClockMillis(&tb);
    return nTimer;
}

int datetime::getLastMonthDay(int nYear, int nMonth)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (nMonth < 1 || nMonth > 12) {
        return 0;
    }
    if (nMonth == 2 && ((nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0)) {
        return 29;
    }
    return days[nMonth - 1];
}

void datetime::add(Type nType, int nValue)
{
    // A count of 0 or less is left untouched, which also covers the -1 of a failed mktime().
    if (at <= 0) {
        return;
    }
    struct tm tm;
    if (!local(&tm)) {
        return;
    }
    int year = tm.tm_year + 1900;
    int month = tm.tm_mon + 1;
    int day = tm.tm_mday;
    int hour = tm.tm_hour;
    int minute = tm.tm_min;
    int second = tm.tm_sec;

    switch (nType) {
    case Second: second += nValue; break;
    case Minute: minute += nValue; break;
    case Hour: hour += nValue; break;
    case Day: day += nValue; break;
    case Month: month += nValue; break;
    case Year: year += nValue; break;
    default: break;
    }

    // Small units go first because each carry can push the next field over: 23:30 plus 45 minutes
    // gives minute 15 and hour 24, then hour 0 and one more day.
    carry(second, minute, 60);
    carry(minute, hour, 60);
    carry(hour, day, 24);
    // carry() works on ranges from 0, so the month is shifted: December plus 2 is 14, becomes 13,
    // leaves 1 with a year carried, and ends as 2.
    month -= 1;
    carry(month, year, 12);
    month += 1;

    // Adding months stays inside the target month: 31 January 2024 plus 1 is 29 February. Other
    // units spill over in the loop below, so 29 February 2024 plus 1 year is 1 March 2025.
    if (nType == Month && day > getLastMonthDay(year, month)) {
        day = getLastMonthDay(year, month);
    }
    while (day > getLastMonthDay(year, month)) {
        day -= getLastMonthDay(year, month);
        if (++month > 12) {
            month = 1;
            year++;
        }
    }
    // Going back, the month before lends its length: day 0 of March 2024 becomes 29 February.
    while (day < 1) {
        if (--month < 1) {
            month = 12;
            year--;
        }
        day += getLastMonthDay(year, month);
    }
    set(year, month, day, hour, minute, second, 0);
}

// ---------------------------------------------------------------- timespan

timespan::timespan() : diff(0) {}

timespan::timespan(double d) : diff(d) {}

void timespan::operator=(double d)
{
    diff = d;
}

// Plural getters give totals and the singular hour, minute and second getters give remainders: for
// 90061 seconds getHours() is 25 and getMinutes() 1501, while getHour(), getMinute() and
// getSecond() are each 1.
long timespan::getDays()
{
    return static_cast<long>(diff / 86400);
}

long timespan::getDay()
{
    return getDays();
}

long timespan::getHours()
{
    return static_cast<long>(diff / 3600);
}

long timespan::getMinutes()
{
    return static_cast<long>(diff / 60);
}

long timespan::getSeconds()
{
    return static_cast<long>(diff);
}

long timespan::getHour()
{
    return (getSeconds() % 86400) / 3600;
}

long timespan::getMinute()
{
    return (getSeconds() % 3600) / 60;
}

long timespan::getSecond()
{
    return getSeconds() % 60;
}

// ---------------------------------------------------------------- string2date

namespace {

// The text from p up to the first `stop` byte, or null when there is none.
const char* until(const char* p, char stop)
{
    return p != nullptr ? strchr(p, stop) : nullptr;
}

int numberOf(const char* from, const char* to)
{
    char buf[32];
    size_t n = static_cast<size_t>(to - from);
    if (n >= sizeof(buf)) {
        n = sizeof(buf) - 1;
    }
    memcpy(buf, from, n);
    buf[n] = 0;
    return atoi(buf);
}

}  // namespace

string2date::string2date(char* pszStrDate)
    : year(0), mon(0), day(0), hour(0), min(0), sec(0), gmtHour(0), gmtMin(0), positive(true)
{
    if (pszStrDate == nullptr) {
        return;
    }
    const char* p = pszStrDate;
    // A comma means a weekday comes first, as in "Tue, 05 Mar 2024 07:08:09 +0100", and the day
    // then starts after the first blank.
    if (strchr(p, ',') != nullptr) {
        const char* blank = strchr(p, ' ');
        p = blank != nullptr ? blank + 1 : nullptr;
    }
    // Each end is searched from the one before, and a null passes down the chain, so endHour alone
    // tells whether day, month, year and hour are all delimited.
    const char* endDay = until(p, ' ');
    const char* endMonth = endDay != nullptr ? until(endDay + 1, ' ') : nullptr;
    const char* endYear = endMonth != nullptr ? until(endMonth + 1, ' ') : nullptr;
    const char* endHour = endYear != nullptr ? until(endYear + 1, ':') : nullptr;
    if (endHour == nullptr) {
        return;  // every field stays 0
    }
    day = numberOf(p, endDay);
    {
        char name[16];
        size_t n = static_cast<size_t>(endMonth - (endDay + 1));
        if (n >= sizeof(name)) {
            n = sizeof(name) - 1;
        }
        memcpy(name, endDay + 1, n);
        name[n] = 0;
        mon = getMonth(name);
    }
    year = numberOf(endMonth + 1, endYear);
    hour = numberOf(endYear + 1, endHour);

    const char* minuteStart = endHour + 1;
    const char* timeEnd = strchr(minuteStart, ' ');
    if (timeEnd == nullptr) {
        timeEnd = minuteStart + strlen(minuteStart);
    }
    // The search stops at the blank so that a colon in the zone is not taken for the one before
    // the seconds; a time such as 07:08 leaves sec 0.
    const char* secondColon = static_cast<const char*>(
        memchr(minuteStart, ':', static_cast<size_t>(timeEnd - minuteStart)));
    if (secondColon != nullptr) {
        min = numberOf(minuteStart, secondColon);
        const char* secondStart = secondColon + 1;
        const char* secondEnd = timeEnd;
        if (secondEnd - secondStart > 2 && *timeEnd == 0) {
            secondEnd = secondStart + 2;
        }
        sec = numberOf(secondStart, secondEnd);
    } else {
        min = numberOf(minuteStart, timeEnd);
    }

    if (*timeEnd == ' ') {
        const char* zone = timeEnd + 1;
        // Only a signed zone is read: +0130 gives gmtHour 1, gmtMin 30 and positive true. The
        // offset is stored and not applied to hour.
        if (*zone == '+' || *zone == '-') {
            positive = *zone == '+';
            const char* digits = zone + 1;
            if (strlen(digits) >= 2) {
                gmtHour = numberOf(digits, digits + 2);
                if (strlen(digits + 2) >= 2) {
                    gmtMin = numberOf(digits + 2, digits + 4);
                }
            }
        }
    }
}

// Names must match exactly, case included; -1 stands for an unknown month.
int string2date::getMonth(char* pszMonth)
{
    static const char* const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (pszMonth == nullptr) {
        return -1;
    }
    for (int i = 0; i < 12; i++) {
        if (strcmp(pszMonth, names[i]) == 0) {
            return i + 1;
        }
    }
    return -1;
}

char* string2date::getDateString(char* pszText)
{
    static const char* const days[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    if (pszText == nullptr) {
        return nullptr;
    }
    // Days are tried from Mon on, and the first name found anywhere wins, at its last occurrence,
    // with the text from there to the end returned. Without a day name, what follows the first ";
    // " is taken.
    for (const char* name : days) {
        char* last = nullptr;
        for (char* hit = strstr(pszText, name); hit != nullptr; hit = strstr(hit + 1, name)) {
            last = hit;
        }
        if (last != nullptr) {
            return makeString(last);
        }
    }
    char* separator = strstr(pszText, "; ");
    if (separator != nullptr) {
        return makeString(separator + 2);
    }
    return nullptr;
}

void string2date::getDate(datetime*)
{
    throw static_cast<const char*>("Invalid locale");
}

char* string2date::getString(datetime*)
{
    throw static_cast<const char*>("invalid locale");
}

}  // namespace olvo
