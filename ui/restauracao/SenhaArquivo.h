#pragma once

#include <QString>

class QWidget;

// The password a restore opens an archive with.
struct TSenhaArquivo {
    bool Cancelado = false;   // the user gave none, or a wrong one (already told)
    QString Senha;            // empty for an archive that is not encrypted
};

// For an encrypted archive: the password of the settings when it opens the
// archive, else the one the user types (masked). A typed password that does
// not open it is told as "Senha incorreta para <arquivo>" and cancels.
TSenhaArquivo SenhaParaRestaurar(QWidget *APai, const QString &AArquivoZip);
