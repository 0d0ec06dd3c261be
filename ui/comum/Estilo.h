#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

// The palette and fonts every window shares.
namespace TEstilo {

inline const QColor Verde{0x72, 0xB4, 0x72};          // brand green
inline const QColor VerdePagina{0x72, 0xB4, 0x71};    // page elements of the configuration window
inline const QColor TextoEscuro{0x30, 0x30, 0x30};
inline const QColor TextoSecundario{0x57, 0x57, 0x57};
inline const QColor TextoApagado{0x88, 0x88, 0x88};
inline const QColor Linha{0xDC, 0xDC, 0xDC};          // lines and secondary buttons
inline const QColor Lateral{0xF5, 0xF5, 0xF5};        // sidebar
inline const QColor LateralSelecionada{0xE0, 0xEF, 0xE0};
inline const QColor LateralSobre{0xEA, 0xEA, 0xEA};
inline const QColor Fundo{0xFA, 0xFA, 0xFA};          // window and header background
inline const QColor Branco{0xFF, 0xFF, 0xFF};
inline const QColor Erro{0xC0, 0x3B, 0x2B};
inline const QColor Alerta{0xE6, 0xA0, 0x22};

// "#RRGGBB" of a colour, for style sheets.
QString Hex(const QColor &ACor);

// The windows' font: the family the layout was drawn with first, then
// families with the same proportions that exist on Linux, then a colour
// emoji font for the symbols of the captions.
QFont Fonte(int APontos = 9, bool ANegrito = false);
QStringList Familias();

// Applies the shared font to a window and its children.
void AplicarFonte(QWidget *AJanela, int APontos = 9);

} // namespace TEstilo
