// One frame: state, light, camera, and the text at the mouse cursor.
#pragma once

#include <windows.h>

#include <d3d9.h>

// What every frame draws: this text in kTextColor, in a box of kTextBoxSize
// whose top-left corner is kTextOffset from the mouse cursor (client
// coordinates), with a D3DX font of kFontFace. Narrow strings are code page
// 932, as every file that includes this is compiled.
constexpr char kDrawnText[] = "フォント文字を表示";
constexpr D3DCOLOR kTextColor = 0xFFFFFFFF;
constexpr POINT kTextOffset = {0, 0};
constexpr SIZE kTextBoxSize = {300, 50};
constexpr char kFontFace[] = "ＭＳ ゴシック";
constexpr int kFontHeight = 24;
constexpr int kFontWidth = 12;

void RenderFrame();
