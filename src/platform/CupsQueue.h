#pragma once
// libcups as Qt's CUPS plugin has it loaded. Qt hands a queue's job over in QPainter::end()
// and drops the server's answer, so a refused job would vanish without a word: the queue's
// state is asked before a job, and the hand-over's result after it. Only libcups2's stable C
// interface is declared; where there is no libcups there are no queues either.
#include <QString>
#include <dlfcn.h>

class Cups {
public:
    static Cups& get() {
        static Cups cups;
        return cups;
    }

    // Why the queue cannot print a job now, or empty when it can.
    QString refusal(const QString& queue) {
        if (!getNamedDest_) return {};
        Dest* dest = getNamedDest_(nullptr, queue.toLocal8Bit().constData(), nullptr);
        if (!dest) return "Printer \"" + queue + "\" is not available: " + lastErrorString();
        QString why;
        if (option(dest, "printer-is-accepting-jobs") == QLatin1String("false"))
            why = "Printer \"" + queue + "\" is not accepting jobs";
        else if (option(dest, "printer-state") == QLatin1String("5"))
            why = "Printer \"" + queue + "\" is stopped";
        freeDests_(1, dest);
        return why;
    }

    // The server's message when the last request failed, else empty.
    QString lastFailure() {
        if (!lastError_) return {};
        const int status = lastError_();
        // ipp_status_t: below 0x0400 is success, -1 is libcups' own "invalid".
        if (status >= 0 && status < 0x0400) return {};
        const QString text = lastErrorString();
        return text.isEmpty() ? QStringLiteral("unknown error") : text;
    }

private:
    struct Option {
        char* name;
        char* value;
    };
    struct Dest {
        char* name;
        char* instance;
        int isDefault;
        int numOptions;
        Option* options;
    };

    Cups() {
        void* lib = ::dlopen("libcups.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (!lib) return;
        getNamedDest_ = reinterpret_cast<Dest* (*)(void*, const char*, const char*)>(
            ::dlsym(lib, "cupsGetNamedDest"));
        getOption_ = reinterpret_cast<const char* (*)(const char*, int, Option*)>(
            ::dlsym(lib, "cupsGetOption"));
        freeDests_ = reinterpret_cast<void (*)(int, Dest*)>(::dlsym(lib, "cupsFreeDests"));
        lastError_ = reinterpret_cast<int (*)()>(::dlsym(lib, "cupsLastError"));
        lastErrorString_ = reinterpret_cast<const char* (*)()>(::dlsym(lib, "cupsLastErrorString"));
        if (!getNamedDest_ || !getOption_ || !freeDests_ || !lastError_ || !lastErrorString_)
            getNamedDest_ = nullptr, lastError_ = nullptr;
    }

    QString option(Dest* dest, const char* name) {
        const char* value = getOption_(name, dest->numOptions, dest->options);
        return value ? QString::fromUtf8(value) : QString();
    }
    QString lastErrorString() {
        const char* text = lastErrorString_();
        return text ? QString::fromUtf8(text) : QString();
    }

    Dest* (*getNamedDest_)(void*, const char*, const char*) = nullptr;
    const char* (*getOption_)(const char*, int, Option*) = nullptr;
    void (*freeDests_)(int, Dest*) = nullptr;
    int (*lastError_)() = nullptr;
    const char* (*lastErrorString_)() = nullptr;
};
