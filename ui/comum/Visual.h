#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;

// How every window looks: the shared palette and fonts (TEstilo) and the
// pieces the windows are built from (TVisual): strips, section titles,
// labels, buttons and backgrounds. A window draws none of these itself.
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
inline const QColor Dica{0xAF, 0x8F, 0x8F};           // hints beside the settings' fields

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

namespace TVisual {

// Places a window in the middle of its screen's work area, at its current
// size or, for a resizable window larger than the work area, made to fit.
void CentrarNaTela(QWidget *AJanela);
// The height a window's contents may take on its screen: the work area less
// a title bar and frame.
int AlturaDisponivel(const QWidget *AJanela);

// The shared font at a pixel height (the layouts give most texts in pixels).
QFont FontePx(int APixels, bool ANegrito = false);

// Background colour of a plain widget (filled by the widget itself).
void Fundo(QWidget *AWidget, const QColor &ACor);
// A named panel with its own background; its geometry is the caller's.
QWidget *Painel(QWidget *APai, const QString &ANome, const QColor &AFundo);
// A named strip of fixed height across a window (header, filters, footer).
QWidget *Faixa(QWidget *APai, const QString &ANome, int AAltura, const QColor &AFundo);
// A one-pixel separating line.
QWidget *LinhaHorizontal(QWidget *APai, const QColor &ACor = TEstilo::Linha);

// Text colour of a label.
void CorTexto(QLabel *ALabel, const QColor &ACor);
QLabel *TituloSecao(const QString &ATexto, QWidget *APai); // small bold capitals, page green
QLabel *Rotulo(const QString &ATexto, QWidget *APai);      // field label
QLabel *Dica(const QString &ATexto, QWidget *APai);        // hint beside a field
QLabel *Informacao(const QString &ATexto, QWidget *APai);  // information line above a page

// Flat button: background, text colour, bold text or not, hand cursor, a
// darker shade under the mouse and grey when disabled.
void BotaoPlano(QAbstractButton *ABotao, const QColor &AFundo, const QColor &ATexto, bool ANegrito);
// A new flat button that Enter in a field never presses.
QPushButton *Botao(const QString &ATexto, QWidget *APai, const QColor &AFundo, const QColor &ACorTexto,
                   bool ANegrito = false);
QPushButton *BotaoPrimario(const QString &ATexto, QWidget *APai);   // green, white bold text
QPushButton *BotaoSecundario(const QString &ATexto, QWidget *APai); // grey, dark text

// A password field: its characters shown as "*", in every window alike.
void CampoSenha(QLineEdit *ACampo);

// A filter's choice list: fixed width, no typing, the items given, the first
// one chosen.
QComboBox *ListaEscolha(QWidget *APai, const QString &ANome, int ALargura, const QStringList &AItens);
// Read-only report list: grid, whole-row single selection, no row header,
// and the selection still shown when the list has no focus.
void ListaRelatorio(QTableView *ALista);

// A settings page whose fields may be taller than the window: APagina gets a
// frameless scroll area filling it and the returned white widget is where
// the page's layout goes.
QWidget *ConteudoRolavel(QWidget *APagina);
// The two-column form grid of a settings section (labels, then fields that
// stretch), without margins; ALinha counts its rows. With a title, a small
// gap and the section title come first.
QGridLayout *GradeFormulario(QWidget *APai, int &ALinha, const QString &ATitulo = QString());
// Form grids stacked on one page (the page's own and those of its sections)
// get one label column as wide as the widest label of any of them, so that
// every field starts at the same place. Grids without margins of their own,
// placed from the page grid's first column, line up exactly.
void AlinharRotulos(const QList<QGridLayout *> &AGrades);

} // namespace TVisual
