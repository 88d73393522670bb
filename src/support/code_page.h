// Code page identifiers used by the product. Identifiers are the Windows code page numbers,
// because stored files and charset names refer to them; TextConverter maps each one to the
// matching glibc iconv converter.
#pragma once

namespace zelq {

// The product's "ANSI" code page: settings files, the cipher's plain text and files that name
// no encoding are in Simplified Chinese GBK.
inline constexpr int kAnsiCodePage = 936;

// 0 stands for "the system's default code page", which is kAnsiCodePage.
inline constexpr int kCodePageSystemDefault = 0;

inline constexpr int kCodePageShiftJis = 932;
inline constexpr int kCodePageGbk = 936;
inline constexpr int kCodePageKorean = 949;
inline constexpr int kCodePageBig5 = 950;
inline constexpr int kCodePageUtf16Le = 1200;
inline constexpr int kCodePageUtf16Be = 1201;
inline constexpr int kCodePageWindows1252 = 1252;
inline constexpr int kCodePageUtf32Le = 12000;
inline constexpr int kCodePageUtf32Be = 12001;
inline constexpr int kCodePageUsAscii = 20127;
inline constexpr int kCodePageLatin1 = 28591;
inline constexpr int kCodePageGb18030 = 54936;
inline constexpr int kCodePageUtf7 = 65000;
inline constexpr int kCodePageUtf8 = 65001;
// Our own id for UTF-32 (little-endian unless the name says "UTF-32BE"), converted by our own
// code rather than by iconv.
inline constexpr int kCodePageUtf32 = 65005;

}  // namespace zelq
