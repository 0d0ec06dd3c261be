#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QComboBox;
class QFont;
class QLabel;
class QTableView;
class QWidget;

// Small painting helpers shared by the windows' code.
namespace TVisual {

// The shared font at a pixel height (the layouts give most texts in pixels).
QFont FontePx(int APixels, bool ANegrito = false);
// Background colour of a plain widget (filled by the widget itself).
void Fundo(QWidget *AWidget, const QColor &ACor);
// Text colour of a label.
void CorTexto(QLabel *ALabel, const QColor &ACor);
// Flat button: background, text colour, bold text or not, hand cursor.
void BotaoPlano(QAbstractButton *ABotao, const QColor &AFundo, const QColor &ATexto, bool ANegrito);
// A filter's choice list: fixed width, no typing, the items given, the first
// one chosen.
QComboBox *ListaEscolha(QWidget *APai, const QString &ANome, int ALargura, const QStringList &AItens);
// Read-only report list: grid, whole-row single selection, no row header,
// and the selection still shown when the list has no focus.
void ListaRelatorio(QTableView *ALista);

} // namespace TVisual
