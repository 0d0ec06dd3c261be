#pragma once

#include <QDateTime>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

class TRowSet;

// One run of the dashboard charts.
struct TBarraExecucao
{
    int Id = 0;
    QDateTime Inicio;
    QString Status;
    qint64 TamanhoZip = 0;
    qint64 Tamanho = 0;
    int Arquivos = 0;
    int Duracao = 0;       // seconds
    bool Anomalia = false; // the size check found something
};

// The band of two small charts under the dashboard cards: archive size per
// run and duration per run over the last 30 days, one bar per run coloured
// by status (green "SUCESSO", amber "PARCIAL", red "FALHA"), a mark over the
// runs with a size finding, and a tooltip per bar. Drawn by hand so it keeps
// to the dashboard's fixed layout.
class TGraficosExecucoes : public QWidget
{
    Q_OBJECT
public:
    explicit TGraficosExecucoes(QWidget *AParent = nullptr);

    // Reads the runs from the store (one query) and repaints.
    void Carregar();
    void Definir(const QList<TBarraExecucao> &ABarras);
    const QList<TBarraExecucao> &Barras() const { return FBarras; }

    // The rows of TDmBackup::LerGraficoExecucoes, oldest first.
    static QList<TBarraExecucao> DeRowSet(const TRowSet &ASet);
    // The tooltip of a bar.
    static QString Dica(const TBarraExecucao &ABarra);
    // Index of the bar under APonto, -1 when none (after a paint).
    int BarraEm(const QPoint &APonto) const;

    static constexpr int KDias = 30;

protected:
    void paintEvent(QPaintEvent *AEvento) override;
    bool event(QEvent *AEvento) override;

private:
    void DesenharGrafico(class QPainter &APintor, const QRect &AArea, const QString &ATitulo, bool ADuracao);

    QList<TBarraExecucao> FBarras;
    QList<QRect> FAreas;   // hit areas of the bars of both charts, index = bar
};
