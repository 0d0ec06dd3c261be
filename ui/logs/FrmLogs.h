#pragma once

#include <QWidget>

// The logs window: created once, hidden on close, refreshed by Atualizar.
class TFrmLogs : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmLogs(QWidget *AParent = nullptr);
    ~TFrmLogs() override;

    // Reloads the list with the current filter choices.
    void Atualizar();

protected:
    void closeEvent(QCloseEvent *AEvento) override;
};
