#pragma once

#include "engine/destinos/ClienteFtp.h"

#include <QList>
#include <QString>

#include <atomic>

// The "Testar conexão" of an FTP/SFTP destination: connects and logs in,
// lists the remote folder, writes a small file there and deletes it. Each
// step is reported in the user's words; the first failed step ends the test.
struct TPassoTesteFtp {
    QString Descricao;      // "Conexão e login em host:porta"
    bool Ok = false;
    QString Detalhe;        // what happened, in plain Portuguese
};

struct TResultadoTesteFtp {
    QList<TPassoTesteFtp> Passos;
    bool Ok = false;
    // Reason of the failed step (meaningless when Ok).
    EErroFtp::TMotivo Motivo = EErroFtp::TMotivo::Outro;
    // SFTP: fingerprint of the key the server showed ("SHA256:…"), also
    // when it was refused; the window offers it for acceptance.
    QString ChaveVista;

    // The key was refused because none was accepted yet, or because it
    // differs from the accepted one.
    bool ChaveNaoAceita() const
    {
        return !Ok && (Motivo == EErroFtp::TMotivo::ChaveHostNova || Motivo == EErroFtp::TMotivo::ChaveHostMudou);
    }
    // One line per step, "✔"/"✖" in front.
    QString Texto() const;
};

// Runs the test against the account; never throws. AInterromper set to true
// ends it at the next transfer callback (the window was closed).
TResultadoTesteFtp TestarConexaoFtp(const TContaFtp &AConta, const std::atomic<bool> *AInterromper = nullptr,
                                    int AConexaoSeg = 30, int ASemDadosSeg = 60);
