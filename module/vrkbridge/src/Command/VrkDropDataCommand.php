<?php
/**
 * php bin/console vrkbridge:drop-data [--confirm]: "Supprimer les données du module" from the
 * console, as the module's configuration page offers it. Uninstalling or resetting the module
 * keeps its data; this drops it. Asked for confirmation unless --confirm is given; refused
 * without it when nobody can answer.
 */

namespace PrestaShop\Module\Vrkbridge\Command;

use Symfony\Component\Console\Command\Command;
use Symfony\Component\Console\Input\InputInterface;
use Symfony\Component\Console\Input\InputOption;
use Symfony\Component\Console\Output\OutputInterface;
use Symfony\Component\Console\Question\ConfirmationQuestion;

class VrkDropDataCommand extends Command
{
    protected function configure()
    {
        $this->setName('vrkbridge:drop-data')
            ->setDescription('Supprimer les données du module vrkbridge (clés des créations, verrous, étiquettes de campagne, journal des changements)')
            ->addOption('confirm', null, InputOption::VALUE_NONE, 'confirme la suppression sans la demander');
    }

    protected function execute(InputInterface $input, OutputInterface $output)
    {
        if (!$input->getOption('confirm')) {
            if (!$input->isInteractive()) {
                $output->writeln('Rien n\'est supprimé : ajoutez --confirm pour supprimer les données du module.');

                return 1;
            }
            $question = new ConfirmationQuestion('Supprimer les données du module vrkbridge ? Kelvaro refera une copie complète de la boutique. [o/N] ', false, '/^(o|y)/i');
            if (!$this->getHelper('question')->ask($input, $output, $question)) {
                $output->writeln('Rien n\'est supprimé.');

                return 1;
            }
        }
        \VrkBridgeResources::load();
        if (!\VrkBridgeInstaller::dropData()) {
            $output->writeln('Suppression impossible : ' . \Db::getInstance()->getMsgError());

            return 1;
        }
        $output->writeln('Données du module supprimées. Kelvaro refera une copie complète de la boutique à sa prochaine synchronisation.');

        return 0;
    }
}
