#include "FailureText.h"

namespace krdx::cli {
namespace {

struct KindSentence {
  const char* name;
  const char* chinese;
};

constexpr KindSentence kKinds[] = {
    {"USAGE", "命令行参数有误：请运行 krdx id-read --help 查看用法"},
    {"OUTPUT", "无法写入结果：请检查 --out 文件夹的路径、权限和剩余空间"},
    {"READER_NO_HANDLE",
     "无法打开读卡器：请检查链路选项（--port、--vid），以及读卡器（或 krdx-sim）是否已连接并在"
     "运行；krdx doctor 可以查明原因"},
};

}  // namespace

std::string FailureSentenceZh(const std::string& name) {
  for (const KindSentence& kind : kKinds) {
    if (name == kind.name) return kind.chinese;
  }
  return "";
}

void AddChineseSentence(nlohmann::json& error) {
  if (error.value("message_zh", "") != error.value("message", "")) return;
  const std::string chinese = FailureSentenceZh(error.value("name", ""));
  if (!chinese.empty()) error["message_zh"] = chinese;
}

}  // namespace krdx::cli
