#pragma once

#include "engine/comum/ResultadoTeste.h"

#include <QString>

// Tests of the places archives go to ("Testar" beside their settings).
// Blocking: call them from a worker thread.
class TTesteDestino
{
public:
    static constexpr int KLimiteRcloneMs = 30000;

    // rclone reaches the remote of ARemotoBase ("name:folder" → "name:"):
    // rclone lsd with a time limit; the remote is one argument, never
    // read by a shell.
    static TRespostaTeste TestarRclone(const QString &ARclone, const QString &ARemotoBase);

    // The folder exists, a file can be written into it, and its free space
    // holds an archive as big as the last one (AUltimoTamanho, 0 = unknown).
    static TRespostaTeste TestarPasta(const QString &APasta, qint64 AUltimoTamanho);
};
