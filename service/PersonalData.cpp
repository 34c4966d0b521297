#include "service/PersonalData.h"

namespace krdx::service {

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

}  // namespace krdx::service
