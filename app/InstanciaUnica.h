#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

// One running program per installation folder. The first process listens on
// a local socket whose name comes from the folder; a later start of the same
// installation hands its arguments to it and ends, so the database (which
// the engine locks) is never opened twice. A socket left behind by a process
// that crashed is found (nobody answers) and replaced.
class TInstanciaUnica : public QObject
{
    Q_OBJECT
public:
    enum class TResultado {
        Primeira,     // this process is the program; Receber delivers later starts
        Entregue,     // another process of this installation took the arguments
        Falhou        // neither (no socket could be made); the caller goes on alone
    };

    explicit TInstanciaUnica(const QString &APastaInstalacao, QObject *AParent = nullptr);
    ~TInstanciaUnica() override;

    // Claims the installation or hands AArgumentos to the process that holds it.
    TResultado Iniciar(const QStringList &AArgumentos);
    QString Erro() const { return FErro; }

    // Socket name for an installation folder (same folder, same name).
    static QString NomeServidor(const QString &APastaInstalacao);
    // Full path (or pipe name) of that socket on this system.
    static QString CaminhoServidor(const QString &APastaInstalacao);

    // Starts delivering: arguments handed over by later starts arrive as
    // ArgumentosRecebidos on this object's thread. Before that they wait.
    void Receber();

signals:
    void ArgumentosRecebidos(const QStringList &AArgumentos);

private:
    bool Entregar(const QStringList &AArgumentos);
    void AtenderConexao();

    QString FNome;
    QString FErro;
    QLocalServer *FServidor = nullptr;
    bool FRecebendo = false;
};
