/*
 * Talks to the CUPS server through libcups and hands back plain C++ values, so no library memory
 * reaches the callers. Questions about queues and the creation of a job go over the library's
 * default connection, while a document travels over one that the caller gets from Connect and
 * gives back to Close. A print runs CreateJob, StartDocument with the id it returned, Write for
 * each block, then FinishDocument. Error texts come from libcups' record of the last request, so
 * they are fetched before another request replaces it.
 */
#include "CupsQueues.h"

#include <cstring>
#include <cups/cups.h>

namespace CupsQueues {
namespace {
std::string lastError() {
    const char* text = cupsLastErrorString();
    return text && *text ? text : "unknown error";
}

// Owns what cupsGetNamedDest returned and frees it at the end of the scope, so it must not be
// copied. The pointer is null when the lookup failed; option() may be called only after checking
// that.
struct Dest {
    cups_dest_t* dest = nullptr;
    explicit Dest(const std::string& queue)
        : dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr)) {}
    ~Dest() {
        if (dest) cupsFreeDests(1, dest);
    }
    const char* option(const char* name) const {
        return cupsGetOption(name, dest->num_options, dest->options);
    }
};

// Stays null when the queue was not found or its details could not be had, so callers need test
// only info. Declare it after its Dest, as below, so that it is freed first.
struct Info {
    cups_dinfo_t* info = nullptr;
    explicit Info(const Dest& d) {
        if (d.dest) info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, d.dest);
    }
    ~Info() {
        if (info) cupsFreeDestInfo(info);
    }
};

Media fromSize(const cups_size_t& s) {
    Media m;
    m.name = s.media;
    m.width = s.width;
    m.length = s.length;
    m.left = s.left;
    m.top = s.top;
    m.right = s.right;
    m.bottom = s.bottom;
    return m;
}
} // namespace

std::vector<std::string> Names() {
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        // An instance is a saved set of options for a queue, not a queue of its own, so it would
        // repeat the name.
        if (dests[i].instance) continue;
        // The default moves to the front and the others keep their order: a, b, c with b as
        // default gives b, a, c.
        if (dests[i].is_default)
            names.insert(names.begin(), dests[i].name);
        else
            names.push_back(dests[i].name);
    }
    cupsFreeDests(n, dests);
    return names;
}

std::string DefaultName() {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest) return {};
    std::string name = dest->name;
    cupsFreeDests(1, dest);
    return name;
}

bool Exists(const std::string& queue) {
    return !queue.empty() && Dest(queue).dest != nullptr;
}

// An attribute the server left out is no ground for refusal. A queue that is both stopped and not
// accepting jobs is reported as not accepting.
std::string Refusal(const std::string& queue) {
    Dest d(queue);
    if (!d.dest) return "Printer \"" + queue + "\" is not available: " + lastError();
    const char* accepting = d.option("printer-is-accepting-jobs");
    if (accepting && std::strcmp(accepting, "false") == 0)
        return "Printer \"" + queue + "\" is not accepting jobs";
    const char* state = d.option("printer-state");
    if (state && std::strcmp(state, "5") == 0) return "Printer \"" + queue + "\" is stopped";
    return {};
}

bool DefaultMedia(const std::string& queue, Media* media) {
    Dest d(queue);
    Info info(d);
    if (!info.info) return false;
    cups_size_t size{};
    if (!cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, d.dest, info.info, 0, &size)) return false;
    *media = fromSize(size);
    // A default without a real width and length is no use as paper, so it counts as none even
    // though the library call succeeded.
    return media->width > 0 && media->length > 0;
}

// Width and length are in hundredths of a millimetre, 21000 by 29700 for A4. The library may
// settle on a near size, so use the measures in *media from here on.
bool MediaBySize(const std::string& queue, int width, int length, Media* media) {
    Dest d(queue);
    Info info(d);
    if (!info.info) return false;
    cups_size_t size{};
    if (!cupsGetDestMediaBySize(CUPS_HTTP_DEFAULT, d.dest, info.info, width, length, 0, &size))
        return false;
    *media = fromSize(size);
    return true;
}

Created CreateJob(const std::string& queue, const std::string& title, const Options& options,
                  int* jobId, std::string* error) {
    // One Create-Job request: cupsCreateJob would first ask for the queue and for all its
    // attributes, two more round trips a job that the server must answer in turn.
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.c_str());
    const std::string resource = "/printers/" + queue;
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // Sent even when empty, or the server would name the job "Untitled".
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    cups_option_t* opts = nullptr;
    int n = 0;
    for (const auto& [name, value] : options)
        n = cupsAddOption(name.c_str(), value.c_str(), n, &opts);
    // Each call encodes only the options that belong to its group, and the operation group has to
    // precede the job group in an IPP request.
    cupsEncodeOptions2(request, n, opts, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, n, opts, IPP_TAG_JOB);
    cupsFreeOptions(n, opts);
    // cupsDoRequest frees the request, whatever the outcome; only the response is left to delete
    // here.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, resource.c_str());
    ipp_attribute_t* attr =
        response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
    // The id is read before ippDelete, as attr points into the response. Zero stands for failure,
    // whether the status was an error or no job-id came back.
    const int id =
        cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE && attr ? ippGetInteger(attr, 0) : 0;
    ippDelete(response);
    if (id > 0) {
        *jobId = id;
        return Created::Ok;
    }
    *error = lastError();
    // The server's job limit: the queue takes jobs again once some have been printed.
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_POSSIBLE &&
        error->find("Too many") != std::string::npos)
        return Created::Full;
    return Created::Failed;
}

// Opens a new blocking connection with a limit of 30 seconds. The result may be null, which
// StartDocument and Close both accept.
_http_s* Connect() {
    return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                        nullptr);
}

void Close(_http_s* http) {
    if (http) httpClose(http);
}

bool StartDocument(_http_s* http, const std::string& queue, int jobId, std::string* error) {
    if (!http) {
        *error = "cannot reach the print server";
        return false;
    }
    // The final 1 marks this as the job's last document, so each job carries a single PDF. HTTP
    // "continue" means the server is ready for the data that Write sends.
    if (cupsStartDocument(http, queue.c_str(), jobId, "", CUPS_FORMAT_PDF, 1) ==
        HTTP_STATUS_CONTINUE)
        return true;
    *error = lastError();
    return false;
}

bool Write(_http_s* http, const char* data, std::size_t size) {
    return cupsWriteRequestData(http, data, size) == HTTP_STATUS_CONTINUE;
}

std::string FinishDocument(_http_s* http, const std::string& queue) {
    if (cupsFinishDocument(http, queue.c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE) return {};
    return lastError();
}

// Zero and negative ids have special meanings for libcups, such as the current job or all jobs, so
// they must not get through. It uses its own connection, independent of any document still being
// sent, and ignores the outcome.
void CancelJob(const std::string& queue, int jobId) noexcept {
    if (jobId <= 0) return;
    http_t* http = Connect();
    if (!http) return;
    cupsCancelJob2(http, queue.c_str(), jobId, 0);
    httpClose(http);
}

} // namespace CupsQueues
