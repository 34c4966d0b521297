#include "service/CardWatch.h"

#include <cstring>

#include <nlohmann/json.hpp>

namespace krdx::service {
namespace {

constexpr int32_t kRequestAll = 0x52;
constexpr int32_t kTypeBRequestFailed = 2;  // TIEC_REQUESTB: no Type B card answered

}  // namespace

std::string DetectCardKind(KRDX_HANDLE handle) {
  // The identity number read is a Type B request, select and one card command: an
  // identity card answers all three, another Type B card only the first ones.
  char number[64] = {};
  if (KRDXGetTwoGenerationIDCardNo(handle, number, sizeof number)) return "identity";
  const bool typeB = KRDXGetTwoIdErrorCode(handle) != kTypeBRequestFailed;
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);
  if (KRDXRequest(handle, kRequestAll, &block)) return "typeA";
  return typeB ? "typeB" : "";
}

void CardWatch::Poll(const std::function<KRDX_HANDLE()>& acquire) {
  // Nobody listening: leave the reader alone, and tell the next listener what lies there.
  if (!hub_.HasSubscribers()) {
    kind_.clear();
    readerOpen_ = true;
    return;
  }
  const KRDX_HANDLE handle = acquire();
  const bool open = handle != KRDX_INVALID_HANDLE;
  if (open != readerOpen_) {
    readerOpen_ = open;
    hub_.Publish("reader", nlohmann::json{{"open", open}}.dump());
  }
  const std::string kind = open ? DetectCardKind(handle) : "";
  if (kind == kind_) return;
  if (!kind_.empty()) hub_.Publish("removed", nlohmann::json{{"kind", kind_}}.dump());
  if (!kind.empty()) hub_.Publish("card", nlohmann::json{{"kind", kind}}.dump());
  kind_ = kind;
}

}  // namespace krdx::service
