#pragma once

#include "Platform/Html/Html.FormControls.h"

#include <QString>

class TkvtEdit;

// The library's controls as HTML markup creates them by class name from their form-file text
// (Html::RegisterControlKinds). Main thread only.

// Applies the edit's properties of the description: position and size, Alignment, colours
// (colour names such as clWhite, $00BBGGRR or a number), Font.Name, Font.Color, Font.Size,
// Font.Height, Font.Style, BorderKind, RightButton.Visible, PaddingV, PaddingH, TabStop, Text,
// Label.Caption, Label.Position, EnterKeyAction, SelectAllOnEnter, ReadOnly, MaxLength. Other
// properties are ignored; a known property with a value it cannot take answers false with the
// line in AError. Descendants of the edit apply their own properties after these.
bool ApplyEditProperties(TkvtEdit &AEdit, const Html::TFormObject &AObject, QString &AError);

// Registers TkvtEdit as a class markup can name (once; later calls do nothing).
void RegisterFormControlClasses();
