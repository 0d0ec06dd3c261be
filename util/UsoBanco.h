#pragma once

#include <QString>
#include <memory>

class QLockFile;

// Claim of the program's database by one process. The desktop program and
// the service never work on the same database at the same time: the second
// to start finds the claim and refuses with a text that names the holder.
// The claim is a lock file beside the database (a holder that crashed leaves
// nothing that blocks, not even when it died while creating the lock) and a
// small file telling who holds it.
class TUsoBanco
{
public:
    enum class TModo { Janela, Servico, Comando };

    explicit TUsoBanco(const QString &ACaminhoBanco);
    ~TUsoBanco();
    TUsoBanco(const TUsoBanco &) = delete;
    TUsoBanco &operator=(const TUsoBanco &) = delete;

    // True when this process now holds the database. Otherwise Erro() says
    // who holds it (or why the claim could not be made).
    bool Reservar(TModo AModo);
    QString Erro() const { return FErro; }

    // Who holds the database, as the refusal names it ("pelo serviço do
    // Lumivo Backup (PID …, usuário …)"; "" when nobody).
    static QString DescricaoDono(const QString &ACaminhoBanco);

private:
    QString FBanco;
    QString FErro;
    std::unique_ptr<QLockFile> FTrava;
};
