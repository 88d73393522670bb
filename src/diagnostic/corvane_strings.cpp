/*
 * Finds the dialog's texts by number in a constant table and can put a number into them.
 */
#include "diagnostic/corvane_strings.h"

#include <iterator>

namespace zelq {
namespace {

struct StringEntry {
  int id;
  const char16_t* text;
};

constexpr StringEntry kStrings[] = {
    {132, u"检测项目"},
    {133, u"检测状态"},
    {134, u"系统环境检测"},
    {135, u"操作系统"},
    {136, u"系统位数"},
    {137, u"系统内存"},
    {138, u"视频设备"},
    {139, u"声频设备"},
    {140, u"软件检测"},
    {141, u"IE版本"},
    {142, u"TCP/IP协议"},
    {143, u"DirectX版本"},
    {144, u"3D加速"},
    {145, u"Real版本"},
    {146, u"WMP版本"},
    {147, u"Flash版本"},
    {148, u"网络检测"},
    {149, u"服务器连接"},
    {150, u"默认网关"},
    {151, u"正在进行第%d项检查(共13项)"},
    {152, u"检测完成,重新检测请点击<检测>按钮!"},
    {153, u"32位"},
    {154, u"64位"},
    {155, u"%dM(推荐内存为1G以上)"},
    {156, u"检测失败"},
    {157, u" (建议安装4.09.00.0000以上的版本)"},
    {158, u"未开启 (建议开启)"},
    {159, u"已开启"},
    {160, u"可用"},
    {161, u"不可用"},
    {162, u"无法连接"},
    {163, u"连接正常"},
    {164, u"未安装Flash ActiveX"},
    {165, u"ZELQ故障检测"},
    {166, u"无法打开ZELQ帮助文件！"},
    {167, u"软件渲染"},
    {168, u"未加载驱动"},
    {169, u"未找到显示设备"},
    {170, u"未找到声卡"},
};

}  // namespace

// Scans the table from the top and returns the first match, so a number entered twice would yield
// its earlier text.
QString CorvaneString(int id) {
  for (const auto& entry : kStrings) {
    if (entry.id == id) return QString::fromUtf16(entry.text);
  }
  return {};
}

QString FormatCorvaneString(int id, long long value) {
  // A plain text replacement, not printf formatting: id 151 with value 3 gives "正在进行第3项检查(共13项)".
  // Every "%d" in the text gets the same value, and a text without one comes back unchanged.
  return CorvaneString(id).replace(QStringLiteral("%d"), QString::number(value));
}

}  // namespace zelq
