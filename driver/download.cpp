#include "driver/answers.h"
#include "driver/conn.h"
#include "driver/errors.h"
#include "platform/file/file.h"

namespace cvql::driver {
namespace {

// Through a temporary file renamed over the target, so that a failure or a
// cancel leaves an existing file as it was; in place where no temporary
// file can be made beside it (a read-only folder), its old bytes put back
// on a failure; for a device or a pipe in place. A new file is 0644 less
// the creation mask; an existing one keeps its mode.
Status WriteDownload(const Context& ctx, const std::string& path, std::string_view content) {
  Status written = file::WriteFile(
      path, content, {.mode = 0644, .umask = true, .keep_mode = true, .in_place = true, .context = &ctx});
  if (written) return {};
  const auto* why = As<file::FileError>(written.error());
  bool opening = why == nullptr || why->opening;
  return Unexpected(
      InterfaceError(opening ? "error opening file for writing" : "error writing to file", written.error()));
}

}  // namespace

Status Conn::DownloadFile(const Context& ctx, const ResourceType& resource_type,
                          std::string_view resource_name, const std::string& path) {
  auto client = state_->client();
  if (!client) return Unexpected(sql::ErrConnDone());
  auto org = state_->getResultSetContext().OrganizationID;
  if (!org) return Unexpected(ClientError("no organization is set for the download"));
  auto answer = client->DownloadResourceWithResponse(ctx, resource_type, *org, resource_name);
  if (!answer) return Unexpected(InterfaceError("unable to send request to server", answer.error()));
  if (answer->StatusCode() == 200) return WriteDownload(ctx, path, answer->Body);
  if (auto err = ErrorOfAnswer(*answer)) return Unexpected(std::move(*err));
  return Unexpected(UnexpectedStatus(answer->StatusCode()));
}

}  // namespace cvql::driver
