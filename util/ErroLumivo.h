#pragma once

#include <QString>
#include <exception>

using namespace Qt::StringLiterals;

// Base of every error the program raises on purpose. It carries a user-facing
// message (Portuguese) and a type name that log entries put in DETALHE.
class EErroLumivo : public std::exception
{
public:
    explicit EErroLumivo(QString AMensagem, QString AClasse = u"EErroLumivo"_s)
        : FMensagem(std::move(AMensagem)), FClasse(std::move(AClasse)), FUtf8(FMensagem.toUtf8()) {}

    const QString &Mensagem() const noexcept { return FMensagem; }
    const QString &Classe() const noexcept { return FClasse; }
    const char *what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMensagem;
    QString FClasse;
    QByteArray FUtf8;
};

// Errors reported by the database layer.
class EErroBanco : public EErroLumivo
{
public:
    explicit EErroBanco(QString AMensagem) : EErroLumivo(std::move(AMensagem), u"EErroBanco"_s) {}
};

// Errors of files, folders and archives.
class EErroArquivo : public EErroLumivo
{
public:
    explicit EErroArquivo(QString AMensagem) : EErroLumivo(std::move(AMensagem), u"EErroArquivo"_s) {}
};

// An encrypted archive that the password given does not open, or that was
// given none.
class ESenhaArquivo : public EErroArquivo
{
public:
    explicit ESenhaArquivo(QString AMensagem) : EErroArquivo(std::move(AMensagem)) {}
};

// Message and type name of any exception, for log entries.
inline QString MensagemDaExcecao(const std::exception &E)
{
    if (auto *L = dynamic_cast<const EErroLumivo *>(&E))
        return L->Mensagem();
    return QString::fromUtf8(E.what());
}

inline QString ClasseDaExcecao(const std::exception &E)
{
    if (auto *L = dynamic_cast<const EErroLumivo *>(&E))
        return L->Classe();
    return u"std::exception"_s;
}
