/*
 * Carries one job through the CUPS server in separate steps. CreateJob obtains an id over the
 * calling thread's default connection; the document then goes through Connect, StartDocument,
 * repeated Write, FinishDocument and Close. The caller keeps the id and the connection between
 * calls, and FinishDocument leaves the connection open.
 */
#include "Jobs.h"

#include "Handles.h"

namespace CupsQueues {
using detail::lastError;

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
    // Each pass encodes only the options belonging to its group; operation attributes must precede
    // job attributes in an IPP message.
    cupsEncodeOptions2(request, n, opts, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, n, opts, IPP_TAG_JOB);
    cupsFreeOptions(n, opts);
    // cupsDoRequest frees the request, so only the response is deleted here.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, resource.c_str());
    ipp_attribute_t* attr =
        response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
    // Success statuses run up to this one; 0 stands for no job, as real ids are positive.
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
    // The final 1 marks this as the job's last document, and CONTINUE means the server is ready
    // for data.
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
    // Reads the server's verdict on the document; lastError is per thread, so it must be fetched
    // on this one.
    if (cupsFinishDocument(http, queue.c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE) return {};
    return lastError();
}

void CancelJob(const std::string& queue, int jobId) noexcept {
    // To cupsCancelJob2, 0 means the queue's current job and -1 all jobs, so neither may get
    // through.
    if (jobId <= 0) return;
    http_t* http = Connect();
    if (!http) return;
    cupsCancelJob2(http, queue.c_str(), jobId, 0);
    httpClose(http);
}

} // namespace CupsQueues
