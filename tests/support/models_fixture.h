// Model lists the models commands' tests resolve against, and a POST as the tool writes it.
#pragma once

#include <string>

namespace kestrova::testing {

// Two speech models whose ids share a word, and an AI model, for use, load and unload.
inline constexpr const char* kModels = R"({"models":[
  {"backend":"whisperkit","role":"stt","id":"whisper-large-v3","display_name":"Whisper Large v3",
   "downloaded":true,"loaded":false,"selected":false},
  {"backend":"whisperkit","role":"stt","id":"whisper-large-v3-turbo","display_name":"Whisper Turbo",
   "downloaded":true,"loaded":true,"selected":true},
  {"backend":"mlx","role":"chat","id":"qwen3-4b","display_name":"Qwen3 4B Instruct",
   "downloaded":true,"loaded":false,"selected":false}],
  "downloading":[]})";

// Downloaded models of both kinds, one with a size, for verify, info and remove.
inline constexpr const char* kModelsToCheck = R"({"models":[
  {"backend":"whisperkit","role":"stt","id":"whisper-small","display_name":"Whisper Small",
   "size":"487 MB","downloaded":true,"loaded":false,"selected":false},
  {"backend":"whisperkit","role":"stt","id":"whisper-medium","display_name":"Whisper Medium",
   "downloaded":true,"loaded":false,"selected":false},
  {"backend":"mlx","role":"chat","id":"qwen3-4b","display_name":"Qwen3",
   "downloaded":false,"loaded":false,"selected":false}],
  "downloading":[]})";

inline std::string post(const std::string& path, const std::string& body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
           "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace kestrova::testing
