#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// Building blocks shared by the pages of the configuration window, so every
// page draws its titles, labels, hints and buttons the same way.
namespace TControlesConfiguracao {

QLabel *TituloSecao(const QString &ATexto, QWidget *APai);   // small bold capitals, page green
QLabel *Rotulo(const QString &ATexto, QWidget *APai);        // field label
QLabel *Dica(const QString &ATexto, QWidget *APai);          // hint beside a field
QLabel *Informacao(const QString &ATexto, QWidget *APai);    // information line above a page
QPushButton *BotaoPrimario(const QString &ATexto, QWidget *APai);
QPushButton *BotaoSecundario(const QString &ATexto, QWidget *APai);
// White page panel.
void PintarPagina(QWidget *APagina);

} // namespace TControlesConfiguracao
