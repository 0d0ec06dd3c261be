#include "util/TravaArquivo.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// A holder writes its name right after creating the file (microseconds): a
// file that names nobody after this long never will.
constexpr qint64 KIdadeSemDonoMs = 1000;

bool NomeiaDono(const QLockFile &ATrava)
{
    qint64 Pid = 0;
    QString Maquina, Programa;
    return ATrava.getLockInfo(&Pid, &Maquina, &Programa) && Pid > 0;
}

bool SemDonoAbandonado(const QLockFile &ATrava)
{
    const QString Caminho = ATrava.fileName();
    if (NomeiaDono(ATrava) || !QFileInfo::exists(Caminho) || TTravaArquivo::SistemaMantem(Caminho))
        return false;
    // Just created (a start right after a killed one): the creator, if it
    // lives, has long written its name once the file is old enough.
    const qint64 Idade = std::llabs(QFileInfo(Caminho).lastModified().msecsTo(QDateTime::currentDateTime()));
    if (Idade < KIdadeSemDonoMs) {
        QThread::msleep(static_cast<unsigned long>(KIdadeSemDonoMs - Idade));
        return QFileInfo::exists(Caminho) && !NomeiaDono(ATrava) && !TTravaArquivo::SistemaMantem(Caminho);
    }
    return true;
}

// Removes ATrava's file when it names no holder, under the same companion
// lock QLockFile uses for its own stale files, so that two processes doing
// this at once do not remove a lock the other has just taken.
bool RemoverSemDono(const QLockFile &ATrava)
{
    QLockFile Remocao(ATrava.fileName() + u".rmlock"_s);
    if (!Remocao.tryLock(0))
        return false;
    return !NomeiaDono(ATrava) && !TTravaArquivo::SistemaMantem(ATrava.fileName()) && QFile::remove(ATrava.fileName());
}

} // namespace

namespace TTravaArquivo {

bool Tomar(QLockFile &ATrava, int AMs)
{
    if (ATrava.tryLock(0))
        return true;
    // (Qt reports some of its refusals of an unreadable file as NoError.)
    if (ATrava.error() == QLockFile::PermissionError || ATrava.error() == QLockFile::UnknownError)
        return false;
    if (SemDonoAbandonado(ATrava) && RemoverSemDono(ATrava) && ATrava.tryLock(0))
        return true;
    return AMs > 0 && ATrava.tryLock(AMs);
}

} // namespace TTravaArquivo
