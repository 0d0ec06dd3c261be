#pragma once

#include <QList>
#include <QString>

// Destination kinds: the one place that knows them. The settings window
// lists the rows in this order, the run delivers through the way a row
// names, the restore finder and window ask the row whether its archives are
// offered. A stored code that is none of these reads as the first row for
// delivery and restore (a folder copy); the window shows it as the first
// item and keeps the stored code unless the user picks another kind.
enum class TTipoDestino { Local, DiscoExterno, Rede, Ftp, PastaNuvem, Rclone };

// How a kind's archives reach it: one class per way (engine/destinos).
// ServidorFtp: to the row's FTP/SFTP server when it names one, else a
// folder copy.
enum class TFormaEntrega { CopiaPasta, Rclone, ServidorFtp };

struct TLinhaTipoDestino
{
    TTipoDestino Tipo;
    QString Codigo;            // stored in TB_DESTINOS.TIPO
    QString Legenda;           // item of the settings window's list
    QString LegendaLinux;      // the same item on Linux
    TFormaEntrega Entrega;
    bool TemCaminho;           // the path field is used
    bool TemProcurar;          // "Procurar..." picks a local folder
    bool ListadoRestauracao;   // its archives are offered for restore
};

namespace TTiposDestino {
// Every kind, in the window's order (the index is the list item).
const QList<TLinhaTipoDestino> &Todos();
// The row of a stored code; an unknown or empty code gives the first row.
const TLinhaTipoDestino &DoCodigo(const QString &ACodigo);
// The list index of a stored code, -1 when the code is none of the kinds.
int IndiceDoCodigo(const QString &ACodigo);
// The row of a list index (null outside the list).
const TLinhaTipoDestino *DoIndice(int AIndice);
// The caption of a row on the platform the program runs on.
QString Legenda(const TLinhaTipoDestino &ALinha);
} // namespace TTiposDestino
