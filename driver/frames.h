// The frames of a streamed result's WebSocket (JSON text messages).
#ifndef CVQL_DRIVER_FRAMES_H_
#define CVQL_DRIVER_FRAMES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/apiv2/json_codec.h"
#include "driver/apiv2/records.h"

namespace cvql::driver {

using FrameHeaders = std::map<std::string, std::string>;

// The one frame the driver sends, first.
struct AuthMessage {
  // Because of this default, every encoded AuthMessage carries the type "auth" without the caller
  // setting it.
  std::string Type = "auth";
  std::string AccessToken;
  std::string SessionID;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("type", s.Type);
    v("accessToken", s.AccessToken);
    v("sessionId", s.SessionID);
  }
  friend bool operator==(const AuthMessage&, const AuthMessage&) = default;
};

// One column of a metadata frame. Its type text may already carry display hints after a ';', which
// StreamingRows splits when it adds its own hint.
struct PrintTopicColumn {
  std::string Name;
  bool Nullable = false;
  std::string Type;
  int64_t Length = 0;
  int64_t Precision = 0;
  int64_t Scale = 0;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("name", s.Name);
    // These four keys are marked kOmitEmpty, so the encoder leaves them out when they are false or
    // zero.
    v("nullable", s.Nullable, apiv2::json::kOmitEmpty);
    v("type", s.Type);
    v("length", s.Length, apiv2::json::kOmitEmpty);
    v("precision", s.Precision, apiv2::json::kOmitEmpty);
    v("scale", s.Scale, apiv2::json::kOmitEmpty);
  }
  friend bool operator==(const PrintTopicColumn&, const PrintTopicColumn&) = default;
};

struct PrintTopicMetadataMessage {
  // Each record's Type defaults to the value that DecodeFrame chooses that record by.
  std::string Type = "metadata";
  FrameHeaders Headers;
  std::vector<PrintTopicColumn> Columns;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("type", s.Type);
    v("headers", s.Headers);
    v("columns", s.Columns);
  }
  friend bool operator==(const PrintTopicMetadataMessage&, const PrintTopicMetadataMessage&) = default;
};

struct PrintTopicDataMessage {
  std::string Type = "data";
  FrameHeaders Headers;
  // One row of cells. A missing cell becomes NULL when the row is converted.
  apiv2::Row Data;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("type", s.Type);
    v("headers", s.Headers);
    v("data", s.Data);
  }
  friend bool operator==(const PrintTopicDataMessage&, const PrintTopicDataMessage&) = default;
};

struct PrintTopicErrorMessage {
  std::string Type = "error";
  FrameHeaders Headers;
  std::string Message;
  // Together with Message, this goes into the SQLError that ends the stream.
  std::string SqlCode;

  template <class V, class S>
  static void Fields(V& v, S& s) {
    v("type", s.Type);
    v("headers", s.Headers);
    v("message", s.Message);
    v("sqlCode", s.SqlCode);
  }
  friend bool operator==(const PrintTopicErrorMessage&, const PrintTopicErrorMessage&) = default;
};

// One received frame: Type and the record it names.
struct PrintTopicMessage {
  // DecodeFrame sets Type and exactly the one optional record that Type names, and leaves the
  // other two empty.
  std::string Type;
  std::optional<PrintTopicErrorMessage> Err;
  std::optional<PrintTopicMetadataMessage> Metadata;
  std::optional<PrintTopicDataMessage> Data;
};

}  // namespace cvql::driver

#endif  // CVQL_DRIVER_FRAMES_H_
