#pragma once
// The little of libcups the printer needs: the queues, a queue's state and media, and the
// jobs (created on the GUI thread, so the server numbers them in sheet order; their
// documents streamed by the workers on connections of their own).
#include <string>
#include <utility>
#include <vector>

struct _http_s;

namespace CupsQueues {

// The queues' names, the default first where there is one.
std::vector<std::string> Names();
// The system's default queue, or "".
std::string DefaultName();
bool Exists(const std::string& queue);

// Why the queue cannot print a job now, or "" when it can.
std::string Refusal(const std::string& queue);

struct Media {
    std::string name; // PWG name, e.g. "iso_a4_210x297mm"
    // Hundredths of millimetres, of the upright page.
    int width = 0, length = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
};
// The queue's default media; false when the queue names none.
bool DefaultMedia(const std::string& queue, Media* media);
// The queue's media of that size (hundredths of mm), for its margins.
bool MediaBySize(const std::string& queue, int width, int length, Media* media);

using Options = std::vector<std::pair<std::string, std::string>>;

enum class Created { Ok, Full, Failed };
// Creates a job (no document yet); Full when the server has too many active jobs.
// `error` receives the server's message.
Created CreateJob(const std::string& queue, const std::string& title, const Options& options,
                  int* jobId, std::string* error);

// A connection of its own to the server, for one job's document.
_http_s* Connect();
void Close(_http_s* http);
bool StartDocument(_http_s* http, const std::string& queue, int jobId, std::string* error);
bool Write(_http_s* http, const char* data, std::size_t size);
// Ends the document; "" or the server's message.
std::string FinishDocument(_http_s* http, const std::string& queue);
// Cancels the job on the server, on a connection of its own; never raises.
void CancelJob(const std::string& queue, int jobId) noexcept;

} // namespace CupsQueues
