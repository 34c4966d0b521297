#include "service/PersonalData.h"

#include <algorithm>
#include <memory>
#include <new>

namespace krdx::service {
namespace {

// Appends to a string; when it must grow, the buffer it leaves is zeroed first.
class WipingWriter : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit WipingWriter(std::string& out) : out_(out) {}
  void write_character(char c) override {
    MakeRoom(1);
    out_.push_back(c);
  }
  void write_characters(const char* s, std::size_t length) override {
    MakeRoom(length);
    out_.append(s, length);
  }

 private:
  void MakeRoom(size_t more) {
    if (out_.size() + more <= out_.capacity()) return;
    std::string bigger;
    bigger.reserve(std::max(out_.capacity() * 2, out_.size() + more));
    bigger.assign(out_);
    WipeText(out_);
    out_.swap(bigger);
  }
  std::string& out_;
};

constexpr size_t kFirstTextSize = 16 * 1024;  // an identity read's answer, photo and all

}  // namespace

void WipeText(std::string& text) {
  SecureZero(text.data(), text.size());
  text.clear();
}

void WipeJson(nlohmann::json& value) {
  if (value.is_string()) {
    WipeText(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    // An object's values (its keys are field names, not personal data) or an array's items.
    for (auto& item : value) WipeJson(item);
  }
  value = nullptr;
}

std::string JsonTextLeavingNoCopy(const nlohmann::json& value) {
  std::string text;
  text.reserve(kFirstTextSize);
  // The serializer keeps a buffer of the text it escapes: it lives here, and is zeroed
  // once it has been destroyed.
  using Serializer = nlohmann::detail::serializer<nlohmann::json>;
  alignas(Serializer) unsigned char place[sizeof(Serializer)];
  auto* serializer = new (place) Serializer(std::make_shared<WipingWriter>(text), ' ',
                                            nlohmann::json::error_handler_t::replace);
  serializer->dump(value, false, false, 0);
  serializer->~Serializer();
  SecureZero(place, sizeof place);
  return text;
}

}  // namespace krdx::service
