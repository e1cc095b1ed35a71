// Date and time: local fields, formatting, calendar arithmetic, spans and the
// mail-date reader, under fixed time zones.

#include "olvo/datetime.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A zone with daylight saving: the zone file when there is one, else the
// same rules as a POSIX text.
const char* berlinZone()
{
    // Only the presence of the file is checked. In the fallback text the sign is reversed, so -1
    // means one hour ahead of UTC. Summer time runs from the last Sunday in March to the last
    // Sunday in October, when it ends at 3 o'clock local time.
    struct stat info;
    return stat("/usr/share/zoneinfo/Europe/Berlin", &info) == 0 ? "Europe/Berlin"
                                                                  : "CET-1CEST,M3.5.0,M10.5.0/3";
}

// Sets the zone for the lifetime of the object and puts the former one back. TZ belongs to the
// whole process, so a guard must not overlap with threads that read or change the environment.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone)
    {
        const char* tz = getenv("TZ");
        had = tz != nullptr;
        if (had) {
            // The text is copied before setenv runs, because that call may invalidate the pointer
            // from getenv.
            old = tz;
        }
        setenv("TZ", zone, 1);
        // Makes the C library take up the new zone now; localtime_r, for one, need not look at TZ
        // by itself.
        tzset();
    }
    ~ZoneGuard()
    {
        // An unset TZ and an empty one mean different zones, so a variable that was not there is
        // removed again instead of being set to "".
        if (had) {
            setenv("TZ", old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string old;
    bool had = false;
};

// Months count from 1 and years are written in full, as set and the getters use them.
struct Fields {
    int y, mo, d, h, mi, s;
};

// Reads the fields as local time, so the wanted ZoneGuard must already be in place. The last
// argument of set is the fraction of a second in nanoseconds, here 0.
olvo::datetime at(const Fields& f)
{
    olvo::datetime t;
    t.set(f.y, f.mo, f.d, f.h, f.mi, f.s, 0);
    return t;
}

void expectFields(olvo::datetime& t, const Fields& f)
{
    EXPECT_EQ(t.getYear(), f.y);
    EXPECT_EQ(t.getMonth(), f.mo);
    EXPECT_EQ(t.getDay(), f.d);
    EXPECT_EQ(t.getHour(), f.h);
    EXPECT_EQ(t.getMinute(), f.mi);
    EXPECT_EQ(t.getSecond(), f.s);
}

// The null entry is resolved by berlinZone() inside the tests, because its name depends on the
// machine.
const char* const kZones[] = {"UTC", nullptr /* the daylight-saving zone */};

// ---- fields, texts and epoch values ----------------------------------------------

TEST(DateTimeTest, SetReadsBackInEveryZone)
{
    struct Case {
        Fields f;
        const char* time;
        const char* daytime;
        const char* month;
        olvo::datetime::tWeekday weekday;
    };
    const Case cases[] = {
        {{2026, 3, 5, 9, 7, 3}, "2026/03/05 09:07:03", "09:07:03", "Mar", olvo::datetime::thursday},
        {{2024, 7, 1, 12, 0, 0}, "2024/07/01 12:00:00", "12:00:00", "Jul", olvo::datetime::monday},
        {{2023, 12, 31, 23, 59, 59}, "2023/12/31 23:59:59", "23:59:59", "Dec",
         olvo::datetime::sunday},
        {{2024, 2, 29, 0, 0, 0}, "2024/02/29 00:00:00", "00:00:00", "Feb",
         olvo::datetime::thursday},
    };
    for (const char* zone : kZones) {
        // The guard is declared before the time and lives through the checks, since both setting
        // and reading the fields depend on the zone.
        ZoneGuard tz(zone != nullptr ? zone : berlinZone());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.time) + " in " + (zone != nullptr ? zone : berlinZone()));
            olvo::datetime t = at(c.f);
            expectFields(t, c.f);
            // Fields are padded to two digits: 9:07:03 on 5 March reads "2026/03/05 09:07:03".
            EXPECT_STREQ(t.getTime(), c.time);
            EXPECT_STREQ(t.getDaytime(), c.daytime);
            EXPECT_STREQ(t.getMonthName(), c.month);
            EXPECT_EQ(t.getDayOfWeek(), c.weekday);
        }
    }
}

// Noon on 1 July 2024 is 1719835200 in UTC but 7200 seconds earlier, 1719828000, in the
// daylight-saving zone.
TEST(DateTimeTest, LocalTimeMapsToTheRightInstant)
{
    // Summer times in a zone with daylight saving must not be read as
    // standard time (an hour off).
    struct Case {
        const char* zone;
        Fields f;
        long long epoch;
    };
    // On 31 March 2024 the clock jumps from 02:00 to 03:00, so 03:30 is already summer time and
    // equals 01:30 UTC.
    const Case cases[] = {
        {"UTC", {2024, 7, 1, 12, 0, 0}, 1719835200LL},
        {nullptr, {2024, 7, 1, 12, 0, 0}, 1719828000LL},   // CEST, UTC+2
        {nullptr, {2024, 1, 15, 12, 0, 0}, 1705316400LL},  // CET, UTC+1
        {nullptr, {2024, 3, 31, 3, 30, 0}, 1711848600LL},  // first hour of summer time
    };
    for (const Case& c : cases) {
        ZoneGuard tz(c.zone != nullptr ? c.zone : berlinZone());
        SCOPED_TRACE(c.epoch);
        olvo::datetime t = at(c.f);
        EXPECT_EQ(static_cast<long long>(t.getLong()), c.epoch);
        expectFields(t, c.f);

        // The way back: an epoch value set directly must give the same local fields as the
        // conversion above started from.
        olvo::datetime back;
        back.set(c.epoch);
        expectFields(back, c.f);
        EXPECT_EQ(static_cast<long long>(back.getLong()), c.epoch);
    }
}

TEST(DateTimeTest, SetNormalisesOverflowingFields)
{
    ZoneGuard tz("UTC");
    olvo::datetime t;
    t.set(2023, 1, 32, 24, 0, 0, 0);  // day 32 and hour 24
    // 32 January is 1 February, and hour 24 moves on to midnight of the next day, 2 February.
    expectFields(t, {2023, 2, 2, 0, 0, 0});
}

TEST(DateTimeTest, MillisecondsCarryTheStoredFraction)
{
    ZoneGuard tz("UTC");
    olvo::datetime t;
    // The fraction is cut to whole milliseconds: 5000000 ns add 5, while 999999 ns add nothing
    // instead of being rounded up to 1.
    t.set(2024, 1, 1, 0, 0, 0, 5000000);
    EXPECT_EQ(t.getLongLong(), 1704067200LL * 1000 + 5);
    t.set(2024, 1, 1, 0, 0, 0, 999999);
    EXPECT_EQ(t.getLongLong(), 1704067200LL * 1000);
}

TEST(DateTimeTest, SetTimeOfDayKeepsTheDate)
{
    ZoneGuard tz(berlinZone());
    // 01:02:03 in summer time is still 30 June in UTC, so the date that is kept has to be the
    // local one, or the result would fall on the wrong day.
    olvo::datetime t = at({2024, 7, 1, 1, 2, 3});
    t.setTime(23, 4, 5);
    expectFields(t, {2024, 7, 1, 23, 4, 5});
}

// ---- reading the text form --------------------------------------------------------

TEST(DateTimeTest, SetTimeReadsTheTextFormAndIgnoresMalformedText)
{
    ZoneGuard tz(berlinZone());
    struct Case {
        const char* text;
        bool read;
        Fields f;  // when read
    };
    // The form needs slashes and all six numbers, but not two digits for each: "2024/5/6 7:8:9" is
    // read.
    const Case cases[] = {
        {"2024/02/29 23:59:59", true, {2024, 2, 29, 23, 59, 59}},
        {"2024/05/06 13:05:09", true, {2024, 5, 6, 13, 5, 9}},
        {"2024/5/6 7:8:9", true, {2024, 5, 6, 7, 8, 9}},
        {"2024-02-29 10:00:00", false, {}},
        {"2024/02/29", false, {}},
        {"2024/02/29 10:00", false, {}},
        {"", false, {}},
        {nullptr, false, {}},
    };
    // A rejected text must leave the whole time alone. "2024/02/29" holds a readable date, yet not
    // even that part may be taken over.
    const Fields before{2020, 1, 2, 3, 4, 5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        olvo::datetime t = at(before);
        // setTime takes a char*, and the cast lets string literals through. This is valid only as
        // long as setTime does not write to the text.
        t.setTime(const_cast<char*>(c.text));
        expectFields(t, c.read ? c.f : before);
    }
}

// ---- calendar arithmetic -------------------------------------------------------------

TEST(DateTimeTest, LastDayOfMonth)
{
    struct Case {
        int y, m, days;
    };
    // Covers the leap year rule: 2024 divides by 4, 1900 is a century and has no leap day, and
    // 2000 divides by 400 and has one.
    const Case cases[] = {{2024, 2, 29}, {2023, 2, 28}, {1900, 2, 28}, {2000, 2, 29},
                          {2023, 4, 30}, {2023, 1, 31}, {2023, 12, 31}, {2023, 9, 30}};
    for (const Case& c : cases) {
        EXPECT_EQ(olvo::datetime::getLastMonthDay(c.y, c.m), c.days) << c.y << "-" << c.m;
    }
}

// A month step keeps the day if it exists and otherwise takes the last day of the target month: 31
// January 2023 plus one month is 28 February. A year step does not do that: 29 February 2024 plus
// a year runs on to 1 March 2025.
TEST(DateTimeTest, AddMovesInLocalCalendarTerms)
{
    struct Case {
        const char* what;
        Fields from;
        olvo::datetime::Type type;
        int value;
        Fields to;
    };
    // Day steps keep the clock time rather than adding 24 hours. In the daylight-saving zone, noon
    // on 30 March to noon on 31 March 2024 takes 23 hours, and the October case takes 25; adding
    // 86400 seconds would end at 13:00 and 11:00.
    const Case cases[] = {
        {"month from 31 January", {2023, 1, 31, 12, 0, 0}, olvo::datetime::Month, 1,
         {2023, 2, 28, 12, 0, 0}},
        {"month from 31 January of a leap year", {2024, 1, 31, 12, 0, 0}, olvo::datetime::Month, 1,
         {2024, 2, 29, 12, 0, 0}},
        {"month back from 31 March", {2024, 3, 31, 8, 0, 0}, olvo::datetime::Month, -1,
         {2024, 2, 29, 8, 0, 0}},
        {"thirteen months", {2023, 12, 15, 0, 0, 0}, olvo::datetime::Month, 13,
         {2025, 1, 15, 0, 0, 0}},
        {"day over the year end", {2023, 12, 31, 10, 0, 0}, olvo::datetime::Day, 1,
         {2024, 1, 1, 10, 0, 0}},
        {"day back into February", {2024, 3, 1, 10, 0, 0}, olvo::datetime::Day, -1,
         {2024, 2, 29, 10, 0, 0}},
        {"a year of days", {2023, 3, 1, 0, 0, 0}, olvo::datetime::Day, 366,
         {2024, 3, 1, 0, 0, 0}},
        {"second back over the year end", {2024, 1, 1, 0, 0, 0}, olvo::datetime::Second, -1,
         {2023, 12, 31, 23, 59, 59}},
        {"25 hours", {2024, 6, 10, 22, 30, 0}, olvo::datetime::Hour, 25,
         {2024, 6, 11, 23, 30, 0}},
        {"61 minutes", {2024, 6, 10, 23, 30, 0}, olvo::datetime::Minute, 61,
         {2024, 6, 11, 0, 31, 0}},
        {"leap day plus a year", {2024, 2, 29, 0, 0, 0}, olvo::datetime::Year, 1,
         {2025, 3, 1, 0, 0, 0}},
        {"day across the start of summer time", {2024, 3, 30, 12, 0, 0}, olvo::datetime::Day, 1,
         {2024, 3, 31, 12, 0, 0}},
        {"day across the end of summer time", {2024, 10, 26, 12, 0, 0}, olvo::datetime::Day, 1,
         {2024, 10, 27, 12, 0, 0}},
    };
    for (const char* zone : kZones) {
        ZoneGuard tz(zone != nullptr ? zone : berlinZone());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " in " + (zone != nullptr ? zone : berlinZone()));
            olvo::datetime t = at(c.from);
            t.add(c.type, c.value);
            expectFields(t, c.to);
        }
    }
}

TEST(DateTimeTest, AddLeavesTheEpochStartAlone)
{
    ZoneGuard tz("UTC");
    olvo::datetime t;
    // An epoch value of 0 is a special case for add: five days later would be 432000, but the
    // value stays 0.
    t.set(0LL);
    t.add(olvo::datetime::Day, 5);
    EXPECT_EQ(t.getLong(), 0u);
}

TEST(DateTimeTest, DifferenceAndComparisons)
{
    ZoneGuard tz("UTC");
    olvo::datetime early = at({2024, 1, 1, 0, 0, 0});
    olvo::datetime late = at({2024, 1, 1, 1, 2, 5});
    // The difference is left minus right in seconds, with its sign: 1 hour, 2 minutes and 5
    // seconds are 3600 + 120 + 5 = 3725.
    EXPECT_DOUBLE_EQ(late - early, 3725.0);
    EXPECT_DOUBLE_EQ(early - late, -3725.0);
    EXPECT_TRUE(late > early);
    EXPECT_FALSE(early > late);
    EXPECT_TRUE(early < late);
    EXPECT_TRUE(late >= early);
    EXPECT_TRUE(early <= late);
    EXPECT_TRUE(late != early);
    EXPECT_FALSE(late == early);

    // Equal times must satisfy >= and <= as well as ==, which the unequal pair above cannot show.
    olvo::datetime copy(late);
    EXPECT_TRUE(copy == late);
    EXPECT_TRUE(copy >= late);
    EXPECT_TRUE(copy <= late);
    copy = early;
    EXPECT_TRUE(copy == early);
}

TEST(DateTimeTest, CurrentTimeIsSafeToCopyFromManyThreads)
{
    // The bounds are whole seconds taken before the threads start and after they have ended, so
    // both ends are inclusive.
    const time_t before = time(nullptr);
    std::vector<std::thread> readers;
    std::vector<long long> seen(8, 0);
    for (size_t i = 0; i < seen.size(); i++) {
        // Each thread writes only its own element and the vector keeps its size, so no lock is
        // needed. i is captured by value because the loop goes on changing it.
        readers.emplace_back([&seen, i] {
            for (int k = 0; k < 500; k++) {
                olvo::datetime now(olvo::datetime::getCurrent());
                seen[i] = static_cast<long long>(now.getLong());
            }
        });
    }
    // All threads must be joined before seen is read below.
    for (std::thread& r : readers) {
        r.join();
    }
    const time_t after = time(nullptr);
    for (long long s : seen) {
        EXPECT_GE(s, static_cast<long long>(before));
        EXPECT_LE(s, static_cast<long long>(after));
    }
}

TEST(DateTimeTest, TimerCountsWallClockMilliseconds)
{
    olvo::datetime t;
    const long long now = t.getMiliseconds();
    // The two clocks are read one after the other and time() drops the fraction of a second, so
    // two seconds of tolerance are allowed.
    EXPECT_NEAR(static_cast<double>(now) / 1000.0, static_cast<double>(time(nullptr)), 2.0);
    t.startTimer();
    EXPECT_GE(t.endTimer(), 0);
}

// ---- spans --------------------------------------------------------------------------

TEST(TimeSpanTest, WholeUnitGetters)
{
    struct Case {
        double diff;
        // The plural names hold the whole span in that unit, the singular ones what remains after
        // the larger units.
        long days, hours, minutes, seconds, hour, minute, second;
    };
    // 3725.9 seconds are 62 whole minutes, but the minute field is 2, next to 1 hour and 5
    // seconds. Values are cut toward zero: -90 gives minute -1 and second -30, where rounding down
    // would give -2 minutes.
    const Case cases[] = {
        {3725.9, 0, 1, 62, 3725, 1, 2, 5},
        {-90, 0, 0, -1, -90, 0, -1, -30},
        {90061, 1, 25, 1501, 90061, 1, 1, 1},
        {0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.diff);
        olvo::timespan span(c.diff);
        EXPECT_EQ(span.getDays(), c.days);
        // No unit is larger than days, so both getters give the same number.
        EXPECT_EQ(span.getDay(), c.days);
        EXPECT_EQ(span.getHours(), c.hours);
        EXPECT_EQ(span.getMinutes(), c.minutes);
        EXPECT_EQ(span.getSeconds(), c.seconds);
        EXPECT_EQ(span.getHour(), c.hour);
        EXPECT_EQ(span.getMinute(), c.minute);
        EXPECT_EQ(span.getSecond(), c.second);
    }
    // A span without a value is 0 seconds, and a plain number of seconds can be assigned to it.
    olvo::timespan assigned;
    EXPECT_EQ(assigned.getSeconds(), 0);
    assigned = 61.0;
    EXPECT_EQ(assigned.getMinutes(), 1);
}

// ---- mail-style dates -------------------------------------------------------------------

TEST(String2DateTest, ReadsMailStyleDates)
{
    struct Case {
        const char* text;
        int day, mon, year, hour, min, sec, gmtHour, gmtMin;
        bool positive;
    };
    // The fields hold what the text says, without conversion to another zone: "10:20:30 -0130"
    // keeps hour 10 and gives gmtHour 1, gmtMin 30 and positive false. Missing seconds and a
    // missing or named zone read as 0 with positive true. A date without a time is not read in
    // part; its fields all stay 0.
    const Case cases[] = {
        {"Tue, 05 Mar 2024 10:20:30 +0000", 5, 3, 2024, 10, 20, 30, 0, 0, true},
        {"Tue, 05 Mar 2024 10:20:30 -0130", 5, 3, 2024, 10, 20, 30, 1, 30, false},
        {"5 Dec 1999 23:07 +0900", 5, 12, 1999, 23, 7, 0, 9, 0, true},
        {"05 Jan 2024 01:02:03", 5, 1, 2024, 1, 2, 3, 0, 0, true},
        {"05 May 2024 01:02:03 GMT", 5, 5, 2024, 1, 2, 3, 0, 0, true},
        {"05 Mar 2024", 0, 0, 0, 0, 0, 0, 0, 0, true},
        {"nonsense", 0, 0, 0, 0, 0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        olvo::string2date d(c.text);
        EXPECT_EQ(d.day, c.day);
        EXPECT_EQ(d.mon, c.mon);
        EXPECT_EQ(d.year, c.year);
        EXPECT_EQ(d.hour, c.hour);
        EXPECT_EQ(d.min, c.min);
        EXPECT_EQ(d.sec, c.sec);
        EXPECT_EQ(d.gmtHour, c.gmtHour);
        EXPECT_EQ(d.gmtMin, c.gmtMin);
        EXPECT_EQ(d.positive, c.positive);
    }
}

TEST(String2DateTest, MonthNamesDateStringsAndLocaleTexts)
{
    olvo::string2date d("nonsense");
    char jan[] = "Jan", dec[] = "Dec", lower[] = "jan", other[] = "Foo";
    // Month names are matched with their exact case and counted from 1; -1 stands for no match.
    EXPECT_EQ(d.getMonth(jan), 1);
    EXPECT_EQ(d.getMonth(dec), 12);
    EXPECT_EQ(d.getMonth(lower), -1);
    EXPECT_EQ(d.getMonth(other), -1);

    struct Case {
        const char* text;
        const char* expected;  // null: none
    };
    // The result starts at the weekday if the date has one, else at the day, and runs to the end
    // of the text. The first "Mon" in "Mon x;" and the 42 are passed over because no date follows
    // them.
    const Case cases[] = {
        {"Date: Tue, 05 Mar 2024 10:20:30 +0000", "Tue, 05 Mar 2024 10:20:30 +0000"},
        {"Mon x; Mon, 04 Mar 2024", "Mon, 04 Mar 2024"},
        {"id 42; 05 Mar 2024", "05 Mar 2024"},
        {"no date here", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text is held in a local string so that it stays alive while the result is read, in
        // case that points into it.
        std::string text(c.text);
        const char* got = olvo::string2date::getDateString(&text[0]);
        if (c.expected == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.expected);
        }
    }

    olvo::datetime t;
    // Both calls throw a plain text, which a handler for std::exception would not catch.
    // ADD_FAILURE reports a call that returns normally, which would otherwise pass unnoticed.
    try {
        d.getDate(&t);
        ADD_FAILURE() << "getDate returned";
    } catch (const char* text) {
        EXPECT_STREQ(text, "Invalid locale");
    }
    try {
        d.getString(&t);
        ADD_FAILURE() << "getString returned";
    } catch (const char* text) {
        // The two messages differ in their first letter, and the comparison is exact.
        EXPECT_STREQ(text, "invalid locale");
    }
}

}  // namespace
