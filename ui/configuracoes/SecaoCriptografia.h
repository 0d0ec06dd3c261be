#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class TRowSet;

// Part of the general page: encryption of the run's archives (AES-256) and
// its password, typed twice. Its columns belong to the configuration record.
class TSecaoCriptografia : public QWidget
{
    Q_OBJECT
public:
    explicit TSecaoCriptografia(QWidget *AParent = nullptr);

    // ASenhaIlegivel: the stored password could not be opened on this
    // machine, so the fields stay empty with a hint asking for it again.
    void Preencher(const TRowSet &AConfig, bool ASenhaIlegivel);
    // Only columns whose value changed are touched; the caller saves.
    void Gravar(TRowSet &AConfig) const;
    // With encryption on: a password, typed the same twice, and, when
    // encryption is being turned on or the password changed, the user's
    // confirmation that without it the backups cannot be restored.
    bool Validar(QString *AMensagem, QWidget **AFoco);

    // The hint shown under the password ("Senha fraca", "Senha média",
    // "Senha forte"); empty for an empty password.
    static QString ForcaSenha(const QString &ASenha);

    QCheckBox *chkGeralCriptografar = nullptr;
    QLineEdit *edtGeralSenhaBackup = nullptr;
    QLineEdit *edtGeralSenhaBackupConf = nullptr;
    QLabel *lblGeralForcaSenha = nullptr;
    QLabel *lblGeralSenhaBackupIlegivel = nullptr;

private:
    void AtualizarEstado();

    // As loaded: what the confirmation compares against.
    bool FAtivaCarregada = false;
    QString FSenhaCarregada;
};
