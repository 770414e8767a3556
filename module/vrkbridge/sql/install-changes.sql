CREATE TABLE IF NOT EXISTS `PREFIX_vrk_change` (
  `id_vrk_change` INT UNSIGNED NOT NULL AUTO_INCREMENT,
  `entity` VARCHAR(16) NOT NULL,
  `entity_id` INT UNSIGNED NOT NULL,
  `op` VARCHAR(8) NOT NULL,
  `date_add` DATETIME NOT NULL,
  PRIMARY KEY (`id_vrk_change`),
  KEY `date_add` (`date_add`)
) ENGINE=ENGINE_TYPE DEFAULT CHARSET=utf8mb4;
