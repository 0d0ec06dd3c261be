#pragma once

#include "engine/restauracao/LocalizadorBackups.h"
#include "engine/restauracao/RestauracaoArquivos.h"

#include <QWidget>
#include <atomic>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TTrabalhadores;

// The restore assistant: pick an archive (the program's own in the folder
// destinations and cloud slots, or any ZIP), tick what to bring back, choose
// the target folder and what to do with files that exist there; or restore
// the database from a dump archive into a new file. The work runs on a
// worker; the window shows its progress and can cancel it. Created once,
// hidden on close.
class TFrmRestauracao : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmRestauracao(QWidget *AParent = nullptr);
    ~TFrmRestauracao() override;

    // Reloads the archive list from the destinations (and the cloud slots).
    void Atualizar();

    // For tests and the "Outro arquivo..." picker: adds an archive to the list
    // and selects it.
    void SelecionarArquivo(const QString &ACaminho);
    // The default target: a new folder in the user's documents folder.
    static QString PastaPadrao();
    bool Ocupado() const { return FOcupado; }

signals:
    // A restore (files or database) has ended; for tests.
    void Concluido();

protected:
    void closeEvent(QCloseEvent *AEvento) override;

private:
    void MontarTela();
    void PreencherLista();
    void AoSelecionarArquivo();
    void CarregarConteudo(const QString &ACaminhoLocal);
    void FiltrarArvore(const QString &ATexto);
    QStringList Selecao() const;
    QString CaminhoLocalDoSelecionado(QString *AErro);
    void RestaurarArquivos();
    void RestaurarBanco();
    void Cancelar();
    void DefinirOcupado(bool AOcupado);
    void AoProgresso(const QString &AEntrada, qint64 AFeitos, qint64 ATotal);
    void AoFimArquivos(const TResultadoRestauracao &AResultado, const QString &APasta, const QString &AErro);

    QList<TArquivoBackup> FArquivos;
    QTableWidget *FLista = nullptr;
    QTreeWidget *FArvore = nullptr;
    QLineEdit *FFiltro = nullptr;
    QLineEdit *FDestino = nullptr;
    QComboBox *FConflito = nullptr;
    QPushButton *FBtnRestaurar = nullptr;
    QPushButton *FBtnBanco = nullptr;
    QPushButton *FBtnCancelar = nullptr;
    QPushButton *FBtnFechar = nullptr;
    QPushButton *FBtnOutro = nullptr;
    QPushButton *FBtnProcurar = nullptr;
    QProgressBar *FBarra = nullptr;
    QLabel *FAtual = nullptr;
    QLabel *FResultadoBanco = nullptr;
    QString FZipCarregado;
    bool FOcupado = false;
    std::shared_ptr<std::atomic<bool>> FCancelar;
    std::unique_ptr<TTrabalhadores> FTrabalhadores;
};
