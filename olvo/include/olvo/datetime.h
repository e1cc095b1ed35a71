#pragma once
// A point in local time (whole seconds since the epoch) and a difference of
// two points in seconds.

#include <sys/timeb.h>
#include <time.h>

namespace olvo {

class datetime {
public:
    enum Type { Second = 1, Minute = 2, Hour = 3, Day = 4, Month = 5, Year = 6 };
    enum tWeekday {
        weekday_error = -1,
        sunday = 0,
        monday = 1,
        tuesday = 2,
        wednesday = 3,
        thursday = 4,
        friday = 5,
        saturday = 6
    };

    datetime();
    datetime(const datetime& other);
    virtual ~datetime();

    // One shared object set to the current time on every call; copy it at once.
    static datetime& getCurrent();

    // Copies the point in time only.
    virtual void operator=(const datetime& now);

    int getYear();
    int getMonth();   // 1-12
    int getDay();     // 1-31
    int getHour();
    int getMinute();
    int getSecond();
    tWeekday getDayOfWeek();
    char* getMonthName();  // "Jan" .. "Dec"; "" when the time has no local form

    // Local time from its fields (month 1-12), normalised; daylight saving as
    // the zone has it on that date.
    void set(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond, int nFraction);
    void set(long long seconds);
    void setTime(int nHour, int nMinute, int nSecond);
    // Reads "year/month/day hour:minute:second"; a malformed text changes nothing.
    void setTime(char* pszTime);
    void setTime(const char* pszTime) { setTime(const_cast<char*>(pszTime)); }

    unsigned long getLong();
    long long getLongLong();  // milliseconds
    char* getTime();          // "%04d/%02d/%02d %02d:%02d:%02d", kept in the object
    char* getDaytime();       // "%02d:%02d:%02d", kept in the object

    virtual double operator-(const datetime& time);  // seconds from time to this
    virtual bool operator>(const datetime& time);
    virtual bool operator<(const datetime& time);
    virtual bool operator==(const datetime& time);
    virtual bool operator>=(const datetime& time);
    virtual bool operator<=(const datetime& time);
    virtual bool operator!=(const datetime& time);

    void startTimer();
    long long endTimer();
    long long getMiliseconds();

    static int getLastMonthDay(int nYear, int nMonth);
    void add(Type nType, int nValue);

protected:
    bool local(struct tm* out) const;
    time_t loadAt() const;

    time_t at;
    char szTime[20];
    struct timeb tb;
    long long nTimer;
    int nFraction;
};

class timespan {
public:
    timespan();
    timespan(double diff);
    virtual ~timespan() {}
    virtual void operator=(double diff);

    long getDays();
    long getDay();
    long getHours();
    long getMinutes();
    long getSeconds();
    long getHour();
    long getMinute();
    long getSecond();

protected:
    double diff;
};

// Reader of mail-style dates such as "Tue, 05 Mar 2024 10:20:30 +0000".
class string2date {
public:
    string2date(char* pszStrDate);
    string2date(const char* pszStrDate) : string2date(const_cast<char*>(pszStrDate)) {}

    int getMonth(char* pszMonth);  // 1-12 for "Jan".."Dec", else -1
    // The date part of a header text, from the last occurrence of the first
    // weekday name found in it, else the text after the first "; ", else null
    // (a pool string).
    static char* getDateString(char* pszText);
    void getDate(datetime* out);     // always raises
    char* getString(datetime* out);  // always raises

    int year;
    int mon;
    int day;
    int hour;
    int min;
    int sec;
    int gmtHour;
    int gmtMin;
    bool positive;
};

}  // namespace olvo
