DROP TABLE IF EXISTS `PREFIX_vrk_client_key`;
DROP TABLE IF EXISTS `PREFIX_vrk_order_lock`;
