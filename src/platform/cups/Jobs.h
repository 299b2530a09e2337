#pragma once
// A CUPS job from its creation to the server's answer: created on the GUI thread, so the
// server numbers the jobs in sheet order; its document streamed by a worker on a connection
// of its own; cancelled when the command is abandoned.
#include <string>
#include <utility>
#include <vector>

struct _http_s;

namespace CupsQueues {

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
